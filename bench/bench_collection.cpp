// Collection speed on a 1,000,000-line debug log (the documented size; a smaller LINES
// gives a quick look):
//   - the first collection into an embedded database, in rows per second, against the
//     engine's own insert rate for the same rows (EXECUTE BLOCK loops inside the
//     database), target >= 1.0;
//   - the same first collection into a database of the Firebird server on
//     localhost:3050 over TCP (as a licence server writes to a central database),
//     against the embedded one, target <= 2x; "--no-server" leaves it out;
//   - a pass over the unchanged file (what the service repeats every minute),
//     target <= 0.5 s and <= 64 MB peak memory (measured in a process of its own).
//
// The engine reference runs just before and just after the pass (their mean is the
// reference), so a shared machine's load weighs on both sides alike.
//
// The pass commits every 20,000 lines as the service does; "--checkpoint N" sets
// another interval (0: one transaction), to see what the commits cost.
//
//   kova_bench_collection [LINES] [--no-server] [--checkpoint N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>

#include "core/clock.h"
#include "core/event_sink.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "service/worker/kova_service.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/log_gen.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The pass's CheckpointLines (the service's default unless "--checkpoint N" is given).
int32_t checkpointLines = 20000;

struct Service {
    kova::db::TDBModule dm;
    kova::MemoryEventSink events;
    kova::SystemClock clock;
    kova::collector::TkovaService svc{dm, events, clock};
    Service(const std::string& db, const std::string& log, bool server = false) {
        const std::string host = server ? "localhost" : "";
        const std::string password = server ? kova::test::serverPassword() : "";
        dm.setLocalServer(host);
        dm.setRemoteServer(host);
        dm.setLocalPort(server ? "3050" : "");
        dm.setRemotePort(server ? "3050" : "");
        dm.setLocalUserID("SYSDBA");
        dm.setRemoteUserID("SYSDBA");
        dm.setLocalPassword(password);
        dm.setRemotePassword(password);
        dm.setLocalDBFile(db);
        dm.setRemoteDBFile(db);
        svc.LogFileName = log;
        svc.LogBuffSize = 100;
        svc.CheckpointLines = checkpointLines;
        if (!svc.DbConnect()) {
            std::fprintf(stderr, "cannot connect %s\n", db.c_str());
            std::exit(2);
        }
    }
};

// The engine inserting the same kind of rows by itself: blocks of 1,000 rows, all in
// one transaction, as the pass stores its rows.
double engineRate(const std::string& db, int64_t rows) {
    kova::db::Attachment att;
    att.attach(kova::test::embeddedParams(db));
    kova::db::Transaction tr(att);
    tr.start();
    kova::db::Statement block(
        att, tr,
        "execute block (N integer = :N, T timestamp = :T) as\n"
        "declare I integer = 0;\n"
        "begin\n"
        "  while (I < N) do begin\n"
        "    T = dateadd(1 second to T);\n"
        "    insert into LM_LOG (LOGKEY, LOGTIME, L_YEAR, L_MONTH, L_DAY, L_WEEK, L_HOUR, L_MINUTE,\n"
        "      L_SECOND, TIMEOFDAY, SERVERID, PROCID, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC,\n"
        "      USERID, PCID, CONTENT)\n"
        "    values (gen_id(SEQ_LOGKEY, 1), :T, extract(year from :T), extract(month from :T),\n"
        "      extract(day from :T), extract(weekday from :T), extract(hour from :T),\n"
        "      extract(minute from :T), extract(second from :T), cast(:T as time), 'LICSRV',\n"
        "      'kovad', 'OUT', 1, 'ZEPRA_PRO_JPN', 'ZEPRA Pro', 'user01@PC-001', 'user01',\n"
        "      'PC-001', '');\n"
        "    I = I + 1;\n"
        "  end\n"
        "end");
    const auto t0 = Clock::now();
    const int64_t step = 1000;
    kova::TDateTime t = kova::TDateTime::fromParts(2024, 1, 1, 2);
    for (int64_t done = 0; done < rows; done += step) {
        block.set("N", std::min(step, rows - done));
        block.set("T", t.addSeconds(done));
        block.execute();
    }
    tr.commit();
    return static_cast<double>(rows) / seconds(t0, Clock::now());
}

int unchangedPass(const std::string& db, const std::string& log) {
    Service s(db, log);
    const auto t0 = Clock::now();
    const bool ok = s.svc.LogRead();
    const double t = seconds(t0, Clock::now());
    // The high-water mark of this process image (getrusage would count the memory of
    // the parent that spawned it).
    long peakKb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            peakKb = std::atol(line.c_str() + 6);
        }
    }
    std::printf("%.3f %ld %d\n", t, peakKb, ok ? 1 : 0);
    return 0;
}

// The first collection of the log into the database: its rows and seconds.
std::pair<int64_t, double> firstPass(const std::string& db, const std::string& log, bool server) {
    Service s(db, log, server);
    const auto t0 = Clock::now();
    if (!s.svc.LogRead()) {
        std::fprintf(stderr, "the first pass failed\n");
        std::exit(2);
    }
    const double t = seconds(t0, Clock::now());
    kova::db::TransactionGuard read(s.dm.dbLocal, {kova::db::Access::Read});
    kova::db::Statement q(s.dm.dbLocal, read.transaction(), "select count(*) from LM_LOG");
    q.execute();
    const int64_t rows = q.field(0).asInt64();
    q.close();
    read.commit();
    return {rows, t};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--unchanged") {
        return unchangedPass(argv[2], argv[3]);
    }
    int64_t lines = 1000000;
    bool withServer = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-server") {
            withServer = false;
        } else if (std::string(argv[i]) == "--checkpoint" && i + 1 < argc) {
            checkpointLines = std::atoi(argv[++i]);
        } else {
            lines = std::atoll(argv[i]);
        }
    }
    kova::test::TempDir dir;
    const std::string log = dir.file("lmgrd.log");
    {
        std::ofstream f(log, std::ios::binary);
        f << kova::test::generateLog(lines);
    }
    const std::string collected = dir.file("COLLECT.FDB");
    const std::string engineBefore = dir.file("ENGINE1.FDB");
    const std::string engineAfter = dir.file("ENGINE2.FDB");
    const std::string served = dir.file("SERVED.FDB");
    kova::test::createSchemaDatabase(kova::test::embeddedParams(collected), true);
    kova::test::createSchemaDatabase(kova::test::embeddedParams(engineBefore), true);
    kova::test::createSchemaDatabase(kova::test::embeddedParams(engineAfter), true);

    // Each engine run writes into a fresh database, as the pass does.
    const int64_t expected = lines;
    const double before = engineRate(engineBefore, expected);
    const auto [stored, passSeconds] = firstPass(collected, log, false);
    const double passRate = static_cast<double>(stored) / passSeconds;
    const double after = engineRate(engineAfter, stored);
    const double engineRows = (before + after) / 2;

    double serverSeconds = 0;
    int64_t serverStored = 0;
    if (withServer) {
        kova::test::createSchemaDatabase(kova::test::serverParams(served), true);
        std::tie(serverStored, serverSeconds) = firstPass(served, log, true);
        try {
            kova::db::Attachment att;
            att.attach(kova::test::serverParams(served));
            att.dropDatabase();
        } catch (const std::exception&) {
        }
    }

    auto r = kova::test::runProcess({argv[0], "--unchanged", collected, log});
    double unchangedSeconds = 0;
    long peakKb = 0;
    int ok = 0;
    std::sscanf(r.out.c_str(), "%lf %ld %d", &unchangedSeconds, &peakKb, &ok);

    const double ratio = passRate / engineRows;
    bool met = ratio >= 1.0 && unchangedSeconds <= 0.5 && peakKb <= 64 * 1024;
    std::printf("log lines                  %lld (checkpoint every %d lines)\n",
                static_cast<long long>(lines), checkpointLines);
    std::printf("first collection           %lld rows in %.2f s = %.0f rows/s\n",
                static_cast<long long>(stored), passSeconds, passRate);
    std::printf(
        "engine insert rate         %.0f rows/s (EXECUTE BLOCK loops, same rows; %.0f before, "
        "%.0f after)\n",
        engineRows, before, after);
    std::printf("ratio                      %.2f (target >= 1.0) %s\n", ratio,
                ratio >= 1.0 ? "met" : "MISSED");
    if (withServer) {
        const double tcp = serverSeconds / passSeconds;
        met = met && tcp <= 2.0 && serverStored == stored;
        std::printf("first collection over TCP  %lld rows in %.2f s = %.2f x embedded (target <= 2) %s\n",
                    static_cast<long long>(serverStored), serverSeconds, tcp,
                    tcp <= 2.0 && serverStored == stored ? "met" : "MISSED");
    }
    std::printf("unchanged pass             %.3f s (target <= 0.5 s) %s\n", unchangedSeconds,
                unchangedSeconds <= 0.5 ? "met" : "MISSED");
    std::printf("unchanged pass peak memory %.1f MB (target <= 64 MB) %s\n", peakKb / 1024.0,
                peakKb <= 64 * 1024 ? "met" : "MISSED");
    return ok && met ? 0 : 1;
}
