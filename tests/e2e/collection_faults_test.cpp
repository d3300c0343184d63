// Faults around the collected log, with the real kova_service: passes started together,
// rotations of the log, a stop request during a long pass, the database going away.
// Every case counts the usage lines lost and stored twice against a clean collection.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "core/ini_file.h"
#include "db/attachment.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/log_gen.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace kova {
namespace {

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at + 1));
        at = end + 1;
    }
    return out;
}

std::string joinLines(const std::vector<std::string>& lines, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to && i < lines.size(); ++i) {
        s += lines[i];
    }
    return s;
}

struct Count {
    size_t expected = 0;
    size_t stored = 0;
    size_t lost = 0;
    size_t twice = 0;
};

// Usage rows compared as multisets: a row missing is lost, a row beyond its expected
// number is stored twice (a row dated wrongly shows as one lost and one extra).
Count compare(const std::vector<std::string>& expected, const std::vector<std::string>& stored) {
    std::map<std::string, long> diff;
    for (const auto& r : expected) {
        ++diff[r];
    }
    for (const auto& r : stored) {
        --diff[r];
    }
    Count c{expected.size(), stored.size(), 0, 0};
    for (const auto& [row, n] : diff) {
        if (n > 0) {
            c.lost += static_cast<size_t>(n);
        } else {
            c.twice += static_cast<size_t>(-n);
        }
    }
    return c;
}

void report(const std::string& name, int tries, const Count& c) {
    std::cout << "[fault] " << name << ": tries " << tries << ", expected " << c.expected << ", stored "
              << c.stored << ", lost " << c.lost << ", twice " << c.twice << "\n";
}

constexpr const char* kUsageSql =
    "select LOGTIME, STATUS, PRODUCTCODE, USERPC from LM_LOG where STATUS in ('OUT', 'IN', 'DENIED', "
    "'TIMESTAMP') order by LOGTIME, LOGKEY";

// A settings folder, a database and a log, as an installation has them.
class Installation {
  public:
    explicit Installation(const std::string& name = "KOVADB.FDB", bool server = false) : server_(server) {
        db = dir.file(name);
        log = dir.file("lmgrd.log");
        test::createSchemaDatabase(params(), true);
        IniFile ini(iniPath());
        ini.writeString("Log", "LogFile", log);
        ini.writeString("Log", "Debug", "0");
        for (const char* side : {"Local", "Remote"}) {
            const std::string s(side);
            ini.writeString("DBModule", s + "Server", server ? "localhost" : "");
            ini.writeString("DBModule", s + "DBFile", db);
            if (server) {
                ini.writeString("DBModule", s + "Port", "3050");
                ini.writeString("DBModule", s + "UserID", "SYSDBA");
                ini.writeString("DBModule", s + "Password",
                                db::TDBModule::EncryptString(test::serverPassword()));
            }
        }
    }
    ~Installation() {
        if (server_) {
            try {
                db::Attachment att;
                att.attach(params());
                att.dropDatabase();
            } catch (const std::exception&) {
            }
        }
    }
    db::ConnectParams params() const { return server_ ? test::serverParams(db) : test::embeddedParams(db); }
    std::filesystem::path iniPath() const { return dir.path() / "Tovimark" / "KOVA" / "kova_service.ini"; }
    void set(const char* key, const std::string& value) const {
        IniFile(iniPath()).writeString("Log", key, value);
    }
    std::vector<std::string> env() const { return {"ALLUSERSPROFILE=" + dir.path().string()}; }
    test::RunResult once() const { return test::runProcess({KOVA_SERVICE_BIN, "--once"}, {}, env()); }
    void write(const std::string& text, bool append = false) const {
        std::ofstream f(log, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        f << text;
    }
    std::vector<std::string> rows(const std::string& sql) const { return test::queryRows(params(), sql); }
    std::vector<std::string> usage() const { return rows(kUsageSql); }

    test::TempDir dir;
    std::string db;
    std::string log;

  private:
    bool server_;
};

// The rows one clean pass stores for a log.
std::vector<std::string> cleanRows(const std::string& text) {
    Installation ref("REFERENCE.FDB");
    ref.write(text);
    const auto r = ref.once();
    if (r.exitCode != 0) {
        throw std::runtime_error("reference pass failed: " + r.err);
    }
    return ref.usage();
}

TEST(CollectionFaults, TwoPassesStartedTogetherStoreEveryLineOnce) {
    const auto lines = splitLines(test::generateLog(16000));
    Installation inst;
    constexpr int kTries = 8;
    size_t written = 4;  // the header
    inst.write(joinLines(lines, 0, written));
    int busy = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        inst.write(joinLines(lines, written, written + 2000), true);
        written += 2000;
        test::ChildProcess a({KOVA_SERVICE_BIN, "--once"}, inst.env());
        test::ChildProcess b({KOVA_SERVICE_BIN, "--once"}, inst.env());
        for (test::ChildProcess* p : {&a, &b}) {
            const int code = p->wait();
            EXPECT_TRUE(code == 0 || code == 75) << code << p->err();
            if (code == 75) {
                ++busy;
                EXPECT_NE(p->err().find("another collection pass is running"), std::string::npos) << p->err();
            }
        }
    }
    const Count c = compare(cleanRows(joinLines(lines, 0, written)), inst.usage());
    report("two --once passes started together (" + std::to_string(busy) + " ended with 75)", kTries, c);
    EXPECT_EQ(c.lost, 0u);
    EXPECT_EQ(c.twice, 0u);
    EXPECT_GT(busy, 0) << "the passes never met: the test proves nothing";
}

// How the log is rotated between two passes. The log's lines: a header and usage
// lines; `before` of them are collected, `tail` more are written before the rotation,
// `after` after it.
enum class Rotation { CopyTruncate, RenameNewHeader, ReplaceByOlderCopy };

struct RotationCase {
    const char* name;
    Rotation how;
    size_t before, tail, after;
};

class RotationFaults : public ::testing::TestWithParam<RotationCase> {};

TEST_P(RotationFaults, EveryLineOnce) {
    const RotationCase& c = GetParam();
    const auto first = splitLines(test::generateLog(6000, 2024));
    const auto second = splitLines(test::generateLog(6000, 2025));
    Installation inst;
    inst.set("RotatedLog", "lmgrd.log.1");
    const std::string rotated = inst.dir.file("lmgrd.log.1");

    const size_t header = 4;
    const size_t collected = header + c.before;
    inst.write(joinLines(first, 0, collected));
    auto r = inst.once();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    inst.write(joinLines(first, collected, collected + c.tail), true);

    std::string expectedLog;
    switch (c.how) {
        case Rotation::CopyTruncate: {
            // logrotate copytruncate: a copy, the log emptied in place, the licence
            // manager appending on without a header.
            std::filesystem::copy_file(inst.log, rotated);
            std::filesystem::resize_file(inst.log, 0);
            const size_t from = collected + c.tail;
            inst.write(joinLines(first, from, from + c.after), true);
            expectedLog = joinLines(first, 0, from + c.after);
            break;
        }
        case Rotation::RenameNewHeader: {
            // The log renamed away; the restarted licence manager writes a new one.
            std::filesystem::rename(inst.log, rotated);
            inst.write(joinLines(second, 0, header + c.after));
            expectedLog = joinLines(first, 0, collected + c.tail) + joinLines(second, 0, header + c.after);
            break;
        }
        case Rotation::ReplaceByOlderCopy: {
            // The log put back from an older copy (a new file), then written on by the
            // licence manager with the lines that follow the last one it wrote.
            const std::string older = inst.dir.file("older.log");
            std::ofstream(older, std::ios::binary) << joinLines(first, 0, header + c.before / 2);
            std::filesystem::rename(older, inst.log);
            const size_t from = collected + c.tail;
            inst.write(joinLines(first, from, from + c.after), true);
            // The tail went with the replaced file: no pass could see it.
            expectedLog = joinLines(first, 0, collected) + joinLines(first, from, from + c.after);
            break;
        }
    }
    r = inst.once();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = inst.once();  // and a pass after it, over the same files
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Count n = compare(cleanRows(expectedLog), inst.usage());
    report(c.name, 1, n);
    EXPECT_EQ(n.lost, 0u);
    EXPECT_EQ(n.twice, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, RotationFaults,
    ::testing::Values(RotationCase{"copytruncate", Rotation::CopyTruncate, 1000, 100, 200},
                      RotationCase{"copytruncate, grown past the position", Rotation::CopyTruncate, 1000, 100,
                                   1005},
                      RotationCase{"rename and new header", Rotation::RenameNewHeader, 1000, 100, 200},
                      RotationCase{"rename and new header, grown past the position",
                                   Rotation::RenameNewHeader, 1000, 100, 2005},
                      RotationCase{"replaced by an older copy", Rotation::ReplaceByOlderCopy, 1000, 0, 0},
                      RotationCase{"replaced by an older copy, then written on", Rotation::ReplaceByOlderCopy,
                                   1000, 0, 300}),
    [](const auto& info) {
        std::string n = info.param.name;
        std::replace_if(
            n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return n;
    });

// Files put in the log's place one after the other, a pass after each: older copies of
// the log (its first lines, or a piece of it without its header) and then the current
// log again, as an operator restoring backups would. The current log's rows must be
// stored once each, dated as its lines say.
struct PutBackCase {
    const char* name;
    // Pieces of the current log, each [from, to) of its lines, put in place in turn; the
    // last piece is the current log as the licence manager goes on writing it.
    std::vector<std::pair<size_t, size_t>> files;
    // Copied over the log in place (the same file, cut and written again) rather than
    // renamed into its place (a new file).
    bool inPlace = false;
};

class PutBackFaults : public ::testing::TestWithParam<PutBackCase> {};

TEST_P(PutBackFaults, CurrentLogStoredOnce) {
    const PutBackCase& c = GetParam();
    // Two starts of the licence manager, the second one 1,004 lines into the log.
    const auto first = splitLines(test::generateLog(1000, 2024));
    const auto second = splitLines(test::generateLog(1000, 2025));
    std::vector<std::string> lines = first;
    lines.insert(lines.end(), second.begin(), second.end());
    Installation inst;
    size_t longest = 0;
    int tries = 0;
    for (const auto& [from, to] : c.files) {
        if (c.inPlace) {
            std::ofstream(inst.log, std::ios::binary | std::ios::trunc) << joinLines(lines, from, to);
        } else {
            const std::string copy = inst.dir.file("copy.log");
            std::ofstream(copy, std::ios::binary) << joinLines(lines, from, to);
            std::filesystem::rename(copy, inst.log);
        }
        const auto r = inst.once();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ++tries;
        longest = std::max(longest, to);
    }
    const Count n = compare(cleanRows(joinLines(lines, 0, longest)), inst.usage());
    report(std::string("put back: ") + c.name, tries, n);
    EXPECT_EQ(n.lost, 0u);
    EXPECT_EQ(n.twice, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, PutBackFaults,
    ::testing::Values(
        PutBackCase{"older copy, then the current log", {{0, 1000}, {0, 500}, {0, 1000}}},
        PutBackCase{"older copy, then the current log grown", {{0, 1000}, {0, 500}, {0, 1100}}},
        PutBackCase{"older copy of an earlier start, then the current log",
                    {{0, 2008}, {0, 1004}, {0, 2008}}},
        PutBackCase{"older copy without its header, then the current log",
                    {{0, 1000}, {300, 600}, {0, 1000}}},
        PutBackCase{"the same log put back twice", {{0, 1000}, {0, 1000}, {0, 1000}}},
        PutBackCase{"older copy over the log, then the current log", {{0, 1000}, {0, 500}, {0, 1000}}, true},
        PutBackCase{
            "older copy over the log, then the current log grown", {{0, 1000}, {0, 500}, {0, 1100}}, true},
        PutBackCase{"older copy of an earlier start over the log, then the current log",
                    {{0, 2008}, {0, 1004}, {0, 2008}},
                    true},
        PutBackCase{"older copy without its header over the log, then the current log",
                    {{0, 1000}, {300, 600}, {0, 1000}},
                    true}),
    [](const auto& info) {
        std::string n = info.param.name;
        std::replace_if(
            n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return n;
    });

// Over TCP the rows go to the server in batches: the log collected in growing pieces
// and by passes killed at any moment (mid-batch included) gives the server the rows, in
// key order, and the starts an embedded database gets from the same passes without
// kills. (A killed pass has taken keys from the sequence that no row gets, so the keys
// themselves differ.)
TEST(CollectionFaults, BatchesThroughTheServerStoreTheRowsOfAnEmbeddedPass) {
    const auto lines = splitLines(test::generateLog(6000));
    Installation embedded;
    Installation server("KOVADB.FDB", true);
    for (const Installation* inst : {&embedded, &server}) {
        inst->set("CheckpointLines", "700");
    }
    const std::string allRows =
        "select LOGTIME, L_YEAR, L_MONTH, L_DAY, L_WEEK, L_HOUR, L_MINUTE, L_SECOND, TIMEOFDAY, "
        "SERVERID, PROCID, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, USERID, PCID, CONTENT from LM_LOG "
        "order by LOGKEY";
    const std::string starts = "select PIDTIME, PID, LINES, LASTDATE from LOG_LOG order by PIDTIME";
    int killed = 0;
    size_t written = 0;
    for (const size_t upTo : {size_t{1500}, size_t{4000}, lines.size()}) {
        SCOPED_TRACE(upTo);
        for (const Installation* inst : {&embedded, &server}) {
            inst->write(joinLines(lines, written, upTo), true);
        }
        written = upTo;
        // Passes over TCP killed after a growing time, until one ends by itself.
        for (int wait = 150; wait < 20000; wait *= 2) {
            test::ChildProcess p({KOVA_SERVICE_BIN, "--once"}, server.env());
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            ::kill(p.pid(), SIGKILL);
            if (p.wait() != 128 + SIGKILL) {
                break;
            }
            ++killed;
        }
        for (const Installation* inst : {&embedded, &server}) {
            const auto r = inst->once();
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        EXPECT_EQ(server.rows(allRows), embedded.rows(allRows));
        EXPECT_EQ(server.rows(starts), embedded.rows(starts));
    }
    const Count c = compare(cleanRows(joinLines(lines, 0, lines.size())), server.usage());
    report("over TCP in batches, " + std::to_string(killed) + " passes killed", killed, c);
    EXPECT_EQ(c.lost, 0u);
    EXPECT_EQ(c.twice, 0u);
}

TEST(CollectionFaults, LostServerConnectionEndsThePassWithOneError) {
    // Over TCP, as a licence server writes to a central database; the server drops the
    // pass's connections in the middle of the pass. The log is long enough that the pass
    // runs for seconds after its first checkpoint, however fast the machine.
    const std::string log = test::generateLog(120000);
    Installation inst("KOVADB.FDB", true);
    inst.write(log);
    inst.set("CheckpointLines", "1500");
    test::ChildProcess p({KOVA_SERVICE_BIN, "--once"}, inst.env());
    db::Attachment admin;
    admin.attach(inst.params());
    bool dropped = false;
    const auto begun = std::chrono::steady_clock::now();
    while (!dropped && std::chrono::steady_clock::now() - begun < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (std::stoll(inst.rows("select count(*) from LM_LOG")[0]) == 0) {
            continue;  // the first checkpoint shows that the pass is well under way
        }
        db::Transaction t(admin);
        t.start();
        db::Statement q(admin, t,
                        "delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> CURRENT_CONNECTION and "
                        "MON$REMOTE_PID = :PID");
        q.set("PID", static_cast<int64_t>(p.pid()));
        q.execute();
        dropped = q.rowsAffected() > 0;
        t.commit();
    }
    admin.detach();
    ASSERT_TRUE(dropped) << "the pass ended before its connection could be dropped: " << p.wait() << p.err();
    const int code = p.wait();
    EXPECT_NE(code, 0);
    size_t errors = 0;
    for (size_t at = p.err().find("<3>"); at != std::string::npos; at = p.err().find("<3>", at + 1)) {
        ++errors;
    }
    EXPECT_EQ(errors, 1u) << p.err();
    auto r = inst.once();  // the next pass connects again and finishes the log
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Count c = compare(cleanRows(log), inst.usage());
    report("server connection dropped mid-pass (" + std::to_string(errors) + " error event)", 1, c);
    EXPECT_EQ(c.lost, 0u);
    EXPECT_EQ(c.twice, 0u);
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(CollectionFaults, FullDiskEndsThePassAndTheNextStoresExactlyTheMissingLines) {
    if (!test::SmallDisk::mountable()) {
        GTEST_SKIP() << "mounting a small filesystem needs root";
    }
    const std::string log = test::generateLog(40000);
    Installation inst;
    inst.write(log);
    inst.set("CheckpointLines", "2000");
    // The empty database and a little room: the log needs many times more.
    const auto emptySize = std::filesystem::file_size(inst.db);
    test::SmallDisk disk(inst.dir.path() / "disk", emptySize + 3 * 1024 * 1024);
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    const std::string moved = (inst.dir.path() / "disk" / "KOVADB.FDB").string();
    std::filesystem::copy_file(inst.db, moved);
    std::filesystem::remove(inst.db);
    inst.db = moved;
    for (const char* key : {"LocalDBFile", "RemoteDBFile"}) {
        IniFile(inst.iniPath()).writeString("DBModule", key, moved);
    }

    const auto full = inst.once();
    EXPECT_NE(full.exitCode, 0) << "a pass that could not store its lines reported success";
    EXPECT_EQ(countOf(full.err, "<3>"), 1u) << full.err.substr(0, 4000);
    const auto storedWhenFull = std::stoll(inst.rows("select count(*) from LM_LOG")[0]);
    const auto again = inst.once();  // still full: fails again, stores nothing more
    EXPECT_NE(again.exitCode, 0);
    EXPECT_EQ(countOf(again.err, "<3>"), 1u) << again.err.substr(0, 4000);

    ASSERT_TRUE(disk.resize(512 * 1024 * 1024)) << std::strerror(errno);
    const auto after = inst.once();
    ASSERT_EQ(after.exitCode, 0) << after.err;
    const Count c = compare(cleanRows(log), inst.usage());
    report("database disk full mid-pass (" + std::to_string(storedWhenFull) + " rows when full)", 1, c);
    EXPECT_GT(storedWhenFull, 0) << "the disk filled before the first checkpoint: the test proves little";
    EXPECT_EQ(c.lost, 0u);
    EXPECT_EQ(c.twice, 0u);
}

// The tool's cache on a disk that fills during a sync: the sync fails and says so, and
// once there is room again the next sync copies exactly what the cache lacks, with the
// sessions a sync into a roomy cache builds.
TEST(CollectionFaults, FullDiskUnderTheCacheFailsTheSyncAndTheNextCopiesTheRest) {
    if (!test::SmallDisk::mountable()) {
        GTEST_SKIP() << "mounting a small filesystem needs root";
    }
    Installation inst;
    inst.write(test::generateLog(30000));
    ASSERT_EQ(inst.once().exitCode, 0);

    test::TempDir appData;
    const auto sync = [&](const std::string& cache) {
        const auto folder = appData.path() / "Tovimark" / "KOVA";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "kova_tool.ini", std::ios::trunc)
            << "[DBModule]\nLocalServer=\nLocalDBFile=" << cache
            << "\nLocalPassword=[]\nRemoteServer=\nRemoteDBFile=" << inst.db << "\nRemotePassword=[]\n";
        return test::runProcess({KOVA_REPORT_BIN, "sync"}, {}, {"APPDATA=" + appData.path().string()});
    };
    const std::string reference = appData.file("REFERENCE.FDB");
    test::createSchemaDatabase(test::embeddedParams(reference), true);
    test::SmallDisk disk(appData.path() / "disk", std::filesystem::file_size(reference) + 2 * 1024 * 1024);
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    const std::string cache = (disk.path() / "CACHE.FDB").string();
    std::filesystem::copy_file(reference, cache);

    for (int i = 0; i < 2; ++i) {
        const auto full = sync(cache);
        EXPECT_NE(full.exitCode, 0) << "a sync that could not store its rows reported success: " << full.out;
    }
    ASSERT_TRUE(disk.resize(512 * 1024 * 1024)) << std::strerror(errno);
    const auto after = sync(cache);
    ASSERT_EQ(after.exitCode, 0) << after.err << after.out;
    ASSERT_EQ(sync(reference).exitCode, 0);

    constexpr const char* kRows = "select LOGKEY, LOGTIME, STATUS, USERPC from LM_LOG order by LOGKEY";
    constexpr const char* kSessions =
        "select OUTKEY, INKEY, OUTTIME, INTIME, PRODUCT, USERPC, COUNTER from LOG_SUMMARY order by OUTKEY";
    const auto server = test::queryRows(inst.params(), kRows);
    const Count rows = compare(server, test::queryRows(test::embeddedParams(cache), kRows));
    report("cache disk full mid-sync", 3, rows);
    EXPECT_EQ(rows.lost, 0u);
    EXPECT_EQ(rows.twice, 0u);
    EXPECT_EQ(test::queryRows(test::embeddedParams(cache), kSessions),
              test::queryRows(test::embeddedParams(reference), kSessions));
}

}  // namespace
}  // namespace kova
