// The synchronisation pass on 1,000,000 usage records (embedded server and cache files):
//   - replicating them from the server database into an empty cache, against the
//     engine's own insert rate for the same rows (the same block run inside a third
//     database of the same schema), target ratio >= 0.7;
//   - a stop request in the middle of that copy into a second cache: the time until
//     the copy has stopped, target <= 0.5 s, and the pass after it completes the copy;
//   - summarising them into sessions, target <= 20 s;
//   - a pass with nothing new (replication and summary, without the thread's pauses
//     between tables), target <= 100 ms;
//   - a pass with one more block of 402 records.
// The schema upgrade runs first, as in the programs, so the indexes on LM_LOG.REPLTIME
// exist (KOVA_BENCH_NO_REPLTIME_INDEX=1 leaves them out).
//
//   kova_bench_sync [RECORDS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "db/statement.h"
#include "db/tdbmodule.h"
#include "engine/sync_pass.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Blocks of 402 records inside the server (their checkouts and checkins stamped a
// millisecond apart, as rows from many passes of the service are): 200 users on their own PCs check out one
// of eight products within 200 s and check in an hour later (every fiftieth a borrowing), two identical
// refusals; a licence-manager start every 500 blocks.
std::string fillBlock(int firstBlock, int blocks) {
    return "execute block as\n"
           "declare b integer = " +
           std::to_string(firstBlock) +
           ";\n"
           "declare j integer; declare k integer; declare t timestamp;\n"
           "begin\n"
           "  while (b < " +
           std::to_string(firstBlock + blocks) +
           ") do begin\n"
           "    t = dateadd(2 * :b hour to timestamp '2024-04-01 08:00:00');\n"
           "    if (mod(b, 500) = 0) then begin\n"
           "      k = gen_id(SEQ_LOGKEY, 1);\n"
           "      insert into LM_LOG(LOGKEY, LOGTIME, STATUS, CONTENT) values (:k, :t, '', 'started on "
           "LICSRV');\n"
           "      insert into LOG_LOG(PIDTIME, PID, LINES, LOGKEY, LASTDATE) values (:t, :b, 0, :k, :t);\n"
           "    end\n"
           "    j = 0;\n"
           "    while (j < 400) do begin\n"
           "      insert into LM_LOG(LOGKEY, LOGTIME, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, USERID, "
           "PCID,\n"
           "                         CONTENT, REPLTIME)\n"
           "      values (gen_id(SEQ_LOGKEY, 1),\n"
           "              dateadd(iif(:j < 200, :j, 3600 + 3 * (:j - 200)) second to :t),\n"
           "              iif(:j < 200, 'OUT', 'IN'), iif(:j < 200, 1, -1),\n"
           "              'ZEPRA_' || mod(:j, 8) || '_JPN', 'ZEPRA ' || mod(:j, 8),\n"
           "              'user' || mod(:j, 200) || '@PC-' || mod(:j, 200), 'user' || mod(:j, 200),\n"
           "              'PC-' || mod(:j, 200), iif(mod(:j, 50) = 7, 'ACTIVATED', ''),\n"
           "              dateadd(:b * 500 + :j millisecond to timestamp '2025-01-01 00:00:00'));\n"
           "      j = j + 1;\n"
           "    end\n"
           "    insert into LM_LOG(LOGKEY, LOGTIME, STATUS, PRODUCTCODE, PRODUCT, USERPC, USERID, PCID, "
           "CONTENT)\n"
           "    values (gen_id(SEQ_LOGKEY, 1), dateadd(100 second to :t), 'DENIED', 'ZEPRA_0_JPN', 'ZEPRA "
           "0',\n"
           "            'late@PC-999', 'late', 'PC-999', 'Licensed number of users already reached.');\n"
           "    insert into LM_LOG(LOGKEY, LOGTIME, STATUS, PRODUCTCODE, PRODUCT, USERPC, USERID, PCID, "
           "CONTENT)\n"
           "    values (gen_id(SEQ_LOGKEY, 1), dateadd(100 second to :t), 'DENIED', 'ZEPRA_0_JPN', 'ZEPRA "
           "0',\n"
           "            'late@PC-999', 'late', 'PC-999', 'Licensed number of users already reached.');\n"
           "    b = b + 1;\n"
           "  end\n"
           "end";
}

void fill(kova::db::Attachment& db, int firstBlock, int blocks) {
    kova::db::Transaction t(db);
    t.start();
    db.executeImmediate(t, fillBlock(firstBlock, blocks));
    t.commit();
}

void fill(kova::db::TDBModule& dm, int firstBlock, int blocks) {
    fill(dm.dbRemote, firstBlock, blocks);
}

// The machine's load averages: the figures of a shared machine mean little without them.
std::string loadAverage() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    char text[64] = "?";
    if (f != nullptr) {
        if (std::fgets(text, sizeof text, f) == nullptr) {
            text[0] = '\0';
        }
        std::fclose(f);
    }
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

std::string scalar(kova::db::TDBModule& dm, const std::string& sql) {
    kova::db::Transaction t(dm.dbLocal, {kova::db::Access::Read});
    t.start();
    kova::db::Statement q(dm.dbLocal, t, sql);
    q.execute();
    return q.field(0).asString();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("load average at start: %s\n", loadAverage().c_str());
    const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int blocks = static_cast<int>(std::max(1L, records / 402));
    kova::test::TempDir dir;
    const std::string server = dir.file("server.fdb");
    const std::string cache = dir.file("cache.fdb");
    kova::test::createSchemaDatabase(kova::test::embeddedParams(server), true);
    kova::test::createSchemaDatabase(kova::test::embeddedParams(cache), true);

    kova::db::TDBModule dm;
    dm.setLocalServer("");
    dm.setRemoteServer("");
    dm.setLocalDBFile(cache);
    dm.setRemoteDBFile(server);
    dm.LocalConnect();
    dm.RemoteConnect();
    kova::engine::TSyncPass pass(dm);

    // As the programs start: the upgrade, which also creates the indexes on LM_LOG.REPLTIME
    // (KOVA_BENCH_NO_REPLTIME_INDEX=1 leaves them out, to compare).
    const char* noIndex = std::getenv("KOVA_BENCH_NO_REPLTIME_INDEX");
    if (noIndex == nullptr || *noIndex != '1') {
        dm.VersionCheck();
        std::printf("with the indexes on LM_LOG.REPLTIME\n");
    } else {
        std::printf("without indexes on LM_LOG.REPLTIME\n");
    }

    std::printf("cache database: %s page buffers, forced writes %s\n",
                scalar(dm, "select MON$PAGE_BUFFERS from MON$DATABASE").c_str(),
                scalar(dm, "select MON$FORCED_WRITES from MON$DATABASE").c_str());

    auto t0 = Clock::now();
    fill(dm, 0, blocks);
    auto t1 = Clock::now();
    std::printf("server filled: %d blocks in %.1f s\n", blocks, seconds(t0, t1));

    t0 = Clock::now();
    pass.ReplicateAll();
    t1 = Clock::now();
    const long copied = pass.tableResults.empty() ? 0 : static_cast<long>(pass.tableResults[0].rows);
    std::printf("replication: %ld LM_LOG rows in %.2f s (%.0f rows/s)%s\n", copied, seconds(t0, t1),
                copied / seconds(t0, t1),
                pass.errMessage.empty() ? "" : (" ERROR " + pass.errMessage).c_str());

    // The engine's own rate: the same rows inserted inside a database like the cache.
    {
        const std::string engineFile = dir.file("engine.fdb");
        kova::test::createSchemaDatabase(kova::test::embeddedParams(engineFile), true);
        kova::db::Attachment engine;
        engine.attach(kova::test::embeddedParams(engineFile));
        const auto e0 = Clock::now();
        fill(engine, 0, blocks);
        const auto e1 = Clock::now();
        const double sync = seconds(t0, t1);
        const double inside = seconds(e0, e1);
        std::printf(
            "engine's own insert of the same rows: %.2f s (%.0f rows/s); sync/engine rate ratio %.2f "
            "(target >= 0.7)\n",
            inside, copied / inside, inside / sync);
        engine.detach();
    }

    // A stop request in the middle of a large copy, into a second empty cache.
    {
        const std::string cache2 = dir.file("cache2.fdb");
        kova::test::createSchemaDatabase(kova::test::embeddedParams(cache2), true);
        kova::db::Attachment local2;
        local2.attach(kova::test::embeddedParams(cache2));
        kova::engine::TSyncPass pass2(local2, dm.dbRemote);
        std::atomic<bool> stop{false};
        pass2.Terminated = [&] { return stop.load(); };
        Clock::time_point stopped;
        std::thread worker([&] {
            pass2.ReplicateAll();
            stopped = Clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const auto asked = Clock::now();
        stop = true;
        worker.join();
        const std::string kept = [&] {
            kova::db::Transaction t(local2, {kova::db::Access::Read});
            t.start();
            kova::db::Statement q(local2, t, "select count(*) from LM_LOG");
            q.execute();
            return q.field(0).asString();
        }();
        std::printf("stop during the copy: served in %.0f ms (target <= 500 ms), %s rows kept\n",
                    seconds(asked, stopped) * 1000, kept.c_str());
        stop = false;
        pass2.ReplicateAll();
        const long rest = pass2.tableResults.empty() ? 0 : static_cast<long>(pass2.tableResults[0].rows);
        std::printf("the next pass copied the other %ld rows%s\n", rest,
                    pass2.errMessage.empty() ? "" : (" ERROR " + pass2.errMessage).c_str());
        local2.detach();
    }

    t0 = Clock::now();
    pass.OptimizeSummary();
    t1 = Clock::now();
    const std::string events =
        scalar(dm, "select count(*) from LM_LOG where STATUS in ('OUT','IN','DENIED')");
    std::printf("summary: %s events into %s sessions in %.2f s (target <= 20 s)%s\n", events.c_str(),
                scalar(dm, "select count(*) from LOG_SUMMARY").c_str(), seconds(t0, t1),
                pass.errMessage.empty() ? "" : (" ERROR " + pass.errMessage).c_str());

    std::vector<double> idle;
    for (int i = 0; i < 7; ++i) {
        t0 = Clock::now();
        pass.ReplicateAll();
        pass.OptimizeSummary();
        t1 = Clock::now();
        idle.push_back(seconds(t0, t1) * 1000);
    }
    std::sort(idle.begin(), idle.end());
    for (const auto& t : pass.tableResults) {
        std::printf("  last idle pass: %s %ld ms\n", t.table.c_str(), static_cast<long>(t.msec));
    }
    std::printf("pass with nothing new: median %.1f ms, min %.1f ms, max %.1f ms (target <= 100 ms)\n",
                idle[3], idle[0], idle.back());

    fill(dm, blocks, 1);
    t0 = Clock::now();
    pass.ReplicateAll();
    pass.OptimizeSummary();
    t1 = Clock::now();
    std::printf("pass with 402 new records: %.1f ms\n", seconds(t0, t1) * 1000);
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return pass.errMessage.empty() ? 0 : 1;
}
