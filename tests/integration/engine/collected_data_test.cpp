// Sessions of a simulated licence server's log, collected by the service pass after
// pass while the log grows, and summarised in the cache after every pass: they must end
// as the sessions of one pass over all of it, also across the restarts inside the file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "collector_fixture.h"
#include "flexlm-sim/write_log.h"
#include "sync_fixture.h"

namespace kova::test {
namespace {

std::vector<std::string> simulatedLog(const TempDir& dir, int days, int restarts) {
    flexsim::WriteLogOptions o;
    o.out = dir.file("full.log");
    o.eol = flexsim::Eol::lf;
    o.seed = 7;
    o.calendar.days = days;
    o.calendar.start = TDateTime::fromParts(2024, 4, 1);
    o.calendar.restarts = restarts;
    flexsim::runWriteLog(o);
    std::ifstream f(o.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A cache database summarising the collector's server database.
struct Cache {
    Cache(const TempDir& dir, const std::string& name, const std::string& serverFile) : file(dir.file(name)) {
        createSchemaDatabase(embeddedParams(file), true);
        dm.setLocalServer("");
        dm.setLocalDBFile(file);
        dm.setRemoteServer("");
        dm.setRemoteDBFile(serverFile);
        dm.LocalConnect();
        dm.RemoteConnect();
    }
    void pass() {
        sync.ReplicateAll();
        sync.OptimizeSummary();
        ASSERT_EQ(sync.errMessage, "");
    }
    std::vector<std::string> rows(const std::string& sql) { return queryRows(embeddedParams(file), sql); }
    std::vector<std::string> sessions() {
        return rows(
            "select OUTTIME, INTIME, PRODUCTCODE, PRODUCT, USERID, PCID, COUNTER, RENTAL, OUTKEY, INKEY "
            "from LOG_SUMMARY order by OUTKEY, RENTAL, PCID");
    }
    std::string file;
    db::TDBModule dm;
    engine::TSyncPass sync{dm};
};

TEST(CollectedData, IncrementalPassesEndWithTheSessionsOfOnePass) {
    CollectorEnv env;
    const auto lines = simulatedLog(env.dir(), 10, 3);
    ASSERT_GT(lines.size(), 1000u);
    auto svc = env.service();
    Cache growing(env.dir(), "growing.fdb", env.dbFile());

    // The log grows in uneven steps; a pass of the service and one of the tool after each.
    std::string text;
    size_t next = 0;
    for (size_t step = 1; next < lines.size(); ++step) {
        const size_t end = std::min(lines.size(), next + 37 * step * step);
        for (; next < end; ++next) {
            text += lines[next] + "\n";
        }
        env.writeLog(text);
        ASSERT_TRUE(svc->LogRead());
        growing.pass();
    }
    // The service closed runs inside the file: more than one start, each with its key.
    const auto starts = env.rows("select LOGKEY from LOG_LOG order by PIDTIME");
    ASSERT_GE(starts.size(), 4u);

    Cache once(env.dir(), "once.fdb", env.dbFile());
    once.pass();
    const auto sessions = once.sessions();
    EXPECT_GT(sessions.size(), 100u);
    EXPECT_EQ(growing.sessions(), sessions);

    // No session of an earlier run is left open: each ended by a checkin or at the
    // start that followed it.
    const std::string lastStart = starts.back();
    EXPECT_EQ(once.rows("select count(*) from LOG_SUMMARY where INKEY = 0 and OUTKEY < " + lastStart),
              std::vector<std::string>{"0"});
    const auto corrected = once.rows(
        "select count(*) from LOG_SUMMARY S where exists (select 1 from LOG_LOG L where L.LOGKEY = S.INKEY)");
    EXPECT_NE(corrected, std::vector<std::string>{"0"});

    // A cleared cache rebuilds the same sessions.
    growing.sync.ClearCache();
    ASSERT_EQ(growing.sync.errMessage, "");
    growing.pass();
    EXPECT_EQ(growing.sessions(), sessions);
    EXPECT_EQ(growing.rows("select IDKEY, OUTTIME, INTIME, PRODUCTCODE, PRODUCT, USERID, PCID, COUNTER, "
                           "RENTAL, OUTKEY, INKEY from LOG_SUMMARY order by IDKEY"),
              once.rows("select IDKEY, OUTTIME, INTIME, PRODUCTCODE, PRODUCT, USERID, PCID, COUNTER, RENTAL, "
                        "OUTKEY, INKEY from LOG_SUMMARY order by IDKEY"));
}

}  // namespace
}  // namespace kova::test
