// Sessions of a simulated licence server's log, collected by the service pass after
// pass while the log grows, and summarised in the cache after every pass: they must end
// as the sessions of one pass over all of it, also across the restarts inside the file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "collector_fixture.h"
#include "db/transaction.h"
#include "engine/report_state.h"
#include "engine/report_total.h"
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

// A first pass over more usage records than one summary step takes summarises them in
// steps, each committed as a later pass would commit it: the same sessions as one step,
// and a pass stopped between steps keeps the steps done and the next goes on from them.
TEST(CollectedData, AFirstSummaryInStepsGivesTheSessionsOfOneStep) {
    CollectorEnv env;
    const auto lines = simulatedLog(env.dir(), 6, 2);
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    env.writeLog(text);
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());

    Cache once(env.dir(), "once.fdb", env.dbFile());
    once.pass();
    const auto sessions = once.sessions();
    ASSERT_GT(sessions.size(), 100u);
    const auto records = once.rows("select max(LOGKEY) from LM_LOG");
    ASSERT_GT(std::stoi(records.front()), 400);

    for (const int step : {1, 37, 400}) {
        Cache stepped(env.dir(), "stepped" + std::to_string(step) + ".fdb", env.dbFile());
        stepped.sync.SummaryStepKeys = step;
        stepped.pass();
        EXPECT_EQ(stepped.sessions(), sessions) << step << " keys a step";
        EXPECT_EQ(stepped.rows("select LASTSUMKEY from SYS_PARAM"), records) << step;
    }

    // Stopped once a step has committed: that step's work stays, the rest follows.
    Cache stopped(env.dir(), "stopped.fdb", env.dbFile());
    stopped.sync.SummaryStepKeys = 100;
    stopped.sync.ReplicateAll();
    ASSERT_EQ(stopped.sync.errMessage, "");
    stopped.sync.Terminated = [&] {
        const auto done = stopped.rows("select LASTSUMKEY from SYS_PARAM");
        return !done.empty() && std::stoi(done.front()) >= 200;
    };
    stopped.sync.OptimizeSummary();
    ASSERT_EQ(stopped.sync.errMessage, "");
    EXPECT_EQ(stopped.rows("select LASTSUMKEY from SYS_PARAM"), std::vector<std::string>{"200"});
    EXPECT_FALSE(stopped.rows("select count(*) from LOG_SUMMARY").front() == "0");
    stopped.sync.Terminated = nullptr;
    stopped.pass();
    EXPECT_EQ(stopped.sessions(), sessions);
}

// Multi-licence checkouts from the log to the reports: collected by the service,
// copied and summarised by the tool's pass, and reported in licences. By hand:
//   kimura@HPC01 09:00-10:00  8 licences; sato@PC02 09:30-(open) 1; ueda@PC03 10:15-(open) 13.
TEST(CollectedData, MultiLicenceCheckoutsAreReportedInLicences) {
    CollectorEnv env;
    env.writeLog(
        " 8:00:00 (lmgrd) pid 3372\n"
        " 8:00:05 (lmgrd) FlexNet Licensing (v11.16.2.0) started on LICSRV01 (IBM PC) (12/29/2024)\n"
        " 8:00:09 (zepralm) Server started on LICSRV01 for:\tZEPRA_JPN\n"
        " 9:00:00 (zepralm) OUT: \"ZEPRA_JPN\" kimura@HPC01  (8 licenses)\n"
        " 9:30:00 (zepralm) OUT: \"ZEPRA_JPN\" sato@PC02  \n"
        "10:00:00 (zepralm) IN: \"ZEPRA_JPN\" kimura@HPC01  (8 licenses)\n"
        "10:15:00 (zepralm) OUT: \"ZEPRA_JPN\" ueda@PC03 [MSCONE:NASTRAN] (13 licenses)\n");
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    EXPECT_EQ(
        env.rows(
            "select USERID, COUNTER, LICENCES from LM_LOG where STATUS in ('OUT', 'IN') order by LOGKEY"),
        (std::vector<std::string>{"kimura|1|8", "sato|1|1", "kimura|-1|8", "ueda|1|13"}));
    Cache cache(env.dir(), "cache.fdb", env.dbFile());
    cache.pass();
    EXPECT_EQ(cache.rows("select USERID, COUNTER, LICENCES from LOG_SUMMARY order by OUTKEY"),
              (std::vector<std::string>{"kimura|0|8", "sato|1|1", "ueda|1|13"}));

    const auto t = [](int h, int m) { return TDateTime::fromParts(2024, 12, 29, h, m); };
    db::Transaction read(cache.dm.dbLocal, {db::Access::Read});
    read.start();
    engine::TReportSource source{cache.dm.dbLocal, read, {}, {}};

    engine::TStateSettings state;
    state.products = {{"ZEPRA", 20, ""}};
    state.now = t(11, 0);
    const engine::TStateResult st = engine::StateView(state, source);
    ASSERT_EQ(st.products.size(), 1u);
    EXPECT_EQ(st.products[0].inUse, 14);
    EXPECT_EQ(st.products[0].points,
              (std::vector<engine::TStatePoint>{
                  {t(9, 0), 8}, {t(9, 30), 9}, {t(10, 0), 1}, {t(10, 15), 14}, {t(11, 0), 14}}));

    // Licence-minutes 09:00-11:00: 60 x 8, 90 x 1, 45 x 13.
    engine::TTotalSettings total;
    total.products = {{"ZEPRA", 20, ""}};
    total.begin = t(9, 0);
    total.end = t(11, 0);
    total.now = t(11, 0);
    const engine::TTotalResult tot = engine::TotalView(total, source);
    EXPECT_EQ(tot.users, (std::vector<engine::TTotalUser>{{"kimura@HPC01", "kimura@HPC01", {480}},
                                                          {"sato@PC02", "sato@PC02", {90}},
                                                          {"ueda@PC03", "ueda@PC03", {585}}}));
    read.commit();
}

}  // namespace
}  // namespace kova::test
