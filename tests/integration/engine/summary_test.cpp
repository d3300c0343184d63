// Usage sessions built from the usage records of the cache: the pairing rules, the
// segments between licence-manager starts, and incremental runs that end where a single
// run over all the data ends.
#include <gtest/gtest.h>

#include <ostream>

#include "sync_fixture.h"

namespace kova::test {
namespace {

constexpr int64_t kNone = -1;  // no checkin time: the zero date-time

// A start of the licence manager in a scenario, at `at` seconds.
Ev restartAt(int64_t at) {
    return {"RESTART", "", "", "", at, ""};
}

// Stores the events of a scenario, a start as its start-line record plus its LOG_LOG row.
void store(SyncEnv& env, const std::vector<Ev>& events) {
    int pid = 100;
    std::vector<Ev> run;
    auto flush = [&] {
        if (!run.empty()) {
            env.add(run);
            run.clear();
        }
    };
    for (const auto& e : events) {
        if (e.status == "RESTART") {
            flush();
            env.restart(e.at, ++pid);
        } else {
            run.push_back(e);
        }
    }
    flush();
}

// All events then one pass, or a pass after every event: the two ways the summary
// meets a scenario.
void storeAndSummarise(SyncEnv& env, const std::vector<Ev>& events, bool incremental) {
    if (!incremental) {
        store(env, events);
        env.pass();
        return;
    }
    for (const auto& e : events) {
        store(env, {e});
        env.pass();
        ASSERT_EQ(env.sync.errMessage, "") << "after " << e.status << " at " << e.at;
    }
}

struct SummaryCase {
    const char* name;
    std::vector<Ev> events;  // keys are 1, 2, … in this order
    std::vector<std::string> sessions;
};

std::ostream& operator<<(std::ostream& os, const SummaryCase& c) {
    return os << c.name;
}

const std::string P = "ZEPRA";

const std::vector<SummaryCase> kCases = {
    {"CheckoutsOfOnePcCount",
     {{"OUT", P, "a", "PC1", 0, ""},
      {"OUT", P, "a", "PC1", 60, ""},
      {"IN", P, "a", "PC1", 120, ""},
      {"IN", P, "a", "PC1", 180, ""}},
     {sessionRow(0, 180, P, "a", "PC1", 0, 0, 1, 4)}},
    {"NineSecondsMakeNoSession", {{"OUT", P, "a", "PC1", 0, ""}, {"IN", P, "a", "PC1", 9, ""}}, {}},
    {"TenSecondsMakeASession",
     {{"OUT", P, "a", "PC1", 0, ""}, {"IN", P, "a", "PC1", 10, ""}},
     {sessionRow(0, 10, P, "a", "PC1", 0, 0, 1, 2)}},
    {"ShortSessionOfTwoCheckoutsIsDropped",
     {{"OUT", P, "a", "PC1", 0, ""},
      {"OUT", P, "a", "PC1", 2, ""},
      {"IN", P, "a", "PC1", 4, ""},
      {"IN", P, "a", "PC1", 6, ""}},
     {}},
    {"UsersOfOnePcShareASession",
     {{"OUT", P, "a", "PC1", 0, ""},
      {"OUT", P, "b", "PC1", 30, ""},
      {"IN", P, "b", "PC1", 60, ""},
      {"IN", P, "a", "PC1", 90, ""}},
     {sessionRow(0, 90, P, "a", "PC1", 0, 0, 1, 4)}},
    {"BorrowingIsASessionOfItsOwn",
     {{"OUT", P, "a", "PC1", 0, ""},
      {"OUT", P, "a", "PC1", 10, "ACTIVATED"},
      {"OUT", P, "a", "PC1", 20, "ACTIVATED"},
      {"IN", P, "a", "PC1", 100, "ACTIVATED"},
      {"IN", P, "a", "PC1", 200, ""}},
     {sessionRow(0, 200, P, "a", "PC1", 0, 0, 1, 5), sessionRow(10, 100, P, "a", "PC1", 0, 1, 2, 4)}},
    {"OrdinaryCheckinLeavesBorrowingOpen",
     {{"OUT", P, "a", "PC1", 0, "ACTIVATED"}, {"IN", P, "a", "PC1", 100, ""}},
     {sessionRow(0, kNone, P, "a", "PC1", 1, 1, 1, 0)}},
    {"CheckinWithoutCheckoutIsIgnored", {{"IN", P, "a", "PC1", 0, ""}}, {}},
    {"OtherProductsAndPcsDoNotMatch",
     {{"OUT", P, "a", "PC1", 0, ""},
      {"IN", "OTHER", "a", "PC1", 50, ""},
      {"IN", P, "a", "PC2", 60, ""},
      {"IN", P, "a", "pc1", 70, ""}},
     {sessionRow(0, kNone, P, "a", "PC1", 1, 0, 1, 0)}},
    {"RepeatedRefusalIsKeptOnce",
     {{"DENIED", P, "a", "PC1", 0, "no licence"},
      {"DENIED", P, "a", "PC1", 0, "no licence"},
      {"DENIED", P, "b", "PC1", 0, "no licence"},
      {"DENIED", P, "a", "PC1", 5, "no licence"}},
     {sessionRow(0, 0, P, "a", "PC1", 0, -1, 1, 1), sessionRow(0, 0, P, "b", "PC1", 0, -1, 3, 3),
      sessionRow(5, 5, P, "a", "PC1", 0, -1, 4, 4)}},
    {"OpenSessionIsStoredOpen",
     {{"OUT", P, "a", "PC1", 0, ""}},
     {sessionRow(0, kNone, P, "a", "PC1", 1, 0, 1, 0)}},
    {"RecordsWithoutProductAreIgnored",
     {{"OUT", "", "a", "PC1", 0, ""}, {"IN", "", "a", "PC1", 100, ""}},
     {}},
    {"RestartEndsOpenSessions",
     {restartAt(-100),
      {"OUT", P, "a", "PC1", 0, ""},
      {"OUT", P, "b", "PC2", 10, ""},
      {"IN", P, "b", "PC2", 100, ""},
      restartAt(200),
      {"OUT", P, "a", "PC1", 300, ""},
      {"IN", P, "a", "PC1", 400, ""}},
     {sessionRow(0, 200, P, "a", "PC1", 0, 0, 2, 5), sessionRow(10, 100, P, "b", "PC2", 0, 0, 3, 4),
      sessionRow(300, 400, P, "a", "PC1", 0, 0, 6, 7)}},
    {"FirstCheckoutAfterAStartIsTakenUpAgain",
     {restartAt(-100),
      {"OUT", P, "a", "PC1", 0, ""},
      {"IN", P, "a", "PC1", 100, ""},
      {"OUT", P, "b", "PC2", 150, ""},
      restartAt(200)},
     {sessionRow(0, 100, P, "a", "PC1", 0, 0, 2, 3), sessionRow(150, 200, P, "b", "PC2", 0, 0, 4, 5)}},
    {"SessionsOfEveryRunEndAtTheirRestart",
     {restartAt(-100),
      {"OUT", P, "a", "PC1", 0, ""},
      restartAt(100),
      {"OUT", P, "a", "PC1", 150, ""},
      restartAt(200),
      {"OUT", P, "a", "PC1", 250, ""}},
     {sessionRow(0, 100, P, "a", "PC1", 0, 0, 2, 3), sessionRow(150, 200, P, "a", "PC1", 0, 0, 4, 5),
      sessionRow(250, kNone, P, "a", "PC1", 1, 0, 6, 0)}},
};

// Each scenario in one pass over all its records, and incrementally with a pass after
// every record: both must give exactly the expected sessions.
class SummaryRules : public ::testing::TestWithParam<std::tuple<SummaryCase, bool>> {};

TEST_P(SummaryRules, GiveTheExpectedSessions) {
    const auto& [c, incremental] = GetParam();
    SyncEnv env;
    storeAndSummarise(env, c.events, incremental);
    EXPECT_EQ(env.sync.errMessage, "");
    EXPECT_EQ(env.sessions(), c.sessions);
    // A further pass over the same data changes nothing.
    const auto before = env.cache("select * from LOG_SUMMARY order by IDKEY");
    env.pass();
    EXPECT_EQ(env.cache("select * from LOG_SUMMARY order by IDKEY"), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SummaryRules,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Incremental" : "_OnePass");
                         });

// Sessions carry licences: a checkout's count opens the session, a second checkout of
// the PC adds its own, a checkin returns its own; a closed session keeps those it held
// until it closed. Each scenario also runs with a pass after every record.
struct LicenceCase {
    const char* name;
    std::vector<Ev> events;
    // After all events: OUTKEY|COUNTER|INKEY|LICENCES of each session by OUTKEY.
    std::vector<std::string> sessions;
};

std::ostream& operator<<(std::ostream& os, const LicenceCase& c) {
    return os << c.name;
}

const std::vector<LicenceCase> kLicenceCases = {
    {"OneCheckoutOfEight", {{"OUT", P, "a", "PC1", 0, "", 8}}, {"1|1|0|8"}},
    {"ClosedSessionKeepsItsEight",
     {{"OUT", P, "a", "PC1", 0, "", 8}, {"IN", P, "a", "PC1", 600, "", 8}},
     {"1|0|2|8"}},
    {"SecondCheckoutAddsItsLicences",
     {{"OUT", P, "a", "PC1", 0, "", 8}, {"OUT", P, "a", "PC1", 60, "", 4}},
     {"1|2|0|12"}},
    {"CheckinReturnsItsOwn",
     {{"OUT", P, "a", "PC1", 0, "", 8}, {"OUT", P, "a", "PC1", 60, "", 4}, {"IN", P, "a", "PC1", 120, "", 4}},
     {"1|1|0|8"}},
    {"ClosedJoinedSessionKeepsWhatItHeldLast",
     {{"OUT", P, "a", "PC1", 0, "", 8},
      {"OUT", P, "a", "PC1", 60, "", 4},
      {"IN", P, "a", "PC1", 120, "", 4},
      {"IN", P, "a", "PC1", 180, "", 8}},
     {"1|0|4|8"}},
    {"CheckinsInTheOtherOrderReturnTheirOwn",
     {{"OUT", P, "a", "PC1", 0, "", 8},
      {"OUT", P, "a", "PC1", 60, "", 4},
      {"IN", P, "a", "PC1", 120, "", 8},
      {"IN", P, "a", "PC1", 120, "", 4}},
     {"1|0|4|4"}},
    {"ACheckinOfMoreLeavesOneForTheCheckoutStillHeld",
     {{"OUT", P, "a", "PC1", 0, ""}, {"OUT", P, "a", "PC1", 60, ""}, {"IN", P, "a", "PC1", 120, "", 8}},
     {"1|1|0|1"}},
    {"BorrowedAndOrdinaryKeepTheirOwn",
     {{"OUT", P, "a", "PC1", 0, "", 6}, {"OUT", P, "a", "PC1", 10, "ACTIVATED", 2}},
     {"1|1|0|6", "2|1|0|2"}},
    {"RestartKeepsTheLicencesOfTheSessionsItEnds",
     {restartAt(-100), {"OUT", P, "a", "PC1", 0, "", 10}, restartAt(200)},
     {"2|0|3|10"}},
    {"RecordsWithoutACountCountOne",
     {{"OUT", P, "a", "PC1", 0, ""}, {"OUT", P, "b", "PC2", 0, ""}, {"IN", P, "b", "PC2", 60, ""}},
     {"1|1|0|1", "2|0|3|1"}},
};

class SummaryLicences : public ::testing::TestWithParam<std::tuple<LicenceCase, bool>> {};

TEST_P(SummaryLicences, SessionsHoldTheirLicences) {
    const auto& [c, incremental] = GetParam();
    SyncEnv env;
    storeAndSummarise(env, c.events, incremental);
    EXPECT_EQ(env.sync.errMessage, "");
    EXPECT_EQ(env.cache("select OUTKEY, COUNTER, INKEY, LICENCES from LOG_SUMMARY order by OUTKEY"),
              c.sessions);
    EXPECT_EQ(env.cache("select LICENCES from SUMMARY_VIEW order by OUTKEY"),
              env.cache("select LICENCES from LOG_SUMMARY order by OUTKEY"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SummaryLicences,
                         ::testing::Combine(::testing::ValuesIn(kLicenceCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Incremental" : "_OnePass");
                         });

TEST(Summary, OpenSessionCountsDownAndIsUpdatedInPlace) {
    SyncEnv env;
    store(env,
          {{"OUT", P, "a", "PC1", 0, ""}, {"OUT", P, "a", "PC1", 60, ""}, {"IN", P, "a", "PC1", 120, ""}});
    env.pass();
    const auto open = env.cache("select IDKEY, COUNTER, INKEY from LOG_SUMMARY");
    ASSERT_EQ(open, std::vector<std::string>{"1|1|0"});
    store(env, {{"IN", P, "a", "PC1", 180, ""}});
    env.pass();
    EXPECT_EQ(env.cache("select IDKEY, COUNTER, INKEY from LOG_SUMMARY"), std::vector<std::string>{"1|0|4"});
    EXPECT_EQ(env.cache("select LASTSUMKEY from SYS_PARAM"), std::vector<std::string>{"4"});
}

// The start's LOG_LOG row reaches the cache before the last records of the run it ends
// (the two tables are copied in separate transactions): the records must still be
// summarised, and the start must still close what stayed open.
TEST(Summary, StartAheadOfItsRecordsWaitsForThem) {
    SyncEnv env;
    store(env, {restartAt(-100), {"OUT", P, "a", "PC1", 0, ""}, {"OUT", P, "b", "PC2", 10, ""}});
    env.pass();
    // Keys 4 (the checkin) and 5 (the next start's record) are not there yet, the start is.
    env.server(
        {"insert into LOG_LOG(PIDTIME, PID, LINES, LOGKEY, LASTDATE) values ('2024-04-01 09:03:20', 7, 0, 5, "
         "'2024-04-01')"});
    env.pass();
    EXPECT_EQ(env.cache("select LASTSUMKEY from SYS_PARAM"), std::vector<std::string>{"3"});
    EXPECT_EQ(env.cache("select count(*) from LOG_SUMMARY where INKEY = 0"), std::vector<std::string>{"2"});

    env.add({{"IN", P, "a", "PC1", 100, ""}, {"", "", "", "", 200, "started on LICSRV"}});
    env.pass();
    EXPECT_EQ(env.sessions(), (std::vector<std::string>{sessionRow(0, 100, P, "a", "PC1", 0, 0, 2, 4),
                                                        sessionRow(10, 200, P, "b", "PC2", 0, 0, 3, 5)}));
    EXPECT_EQ(env.cache("select LASTSUMKEY from SYS_PARAM"), std::vector<std::string>{"5"});
}

// A run that the service closed may carry the key of its last record rather than its
// first one. The sessions stored open during the run must still end at the next start.
TEST(Summary, RunClosedWithItsLastRecordKeyStillEndsItsSessions) {
    for (bool incremental : {false, true}) {
        SyncEnv env;
        env.restart(-100, 1);                                                      // key 1
        env.add({{"OUT", P, "a", "PC1", 0, ""}, {"OUT", P, "b", "PC2", 50, ""}});  // keys 2, 3
        if (incremental) {
            env.pass();
        }
        env.server({"update LOG_LOG set LOGKEY = 3 where PID = 1"});
        env.restart(200, 2);                         // key 4
        env.add({{"OUT", P, "a", "PC1", 300, ""}});  // key 5
        env.pass();
        EXPECT_EQ(env.sessions(),
                  (std::vector<std::string>{sessionRow(0, 200, P, "a", "PC1", 0, 0, 2, 4),
                                            sessionRow(50, 200, P, "b", "PC2", 0, 0, 3, 4),
                                            sessionRow(300, kNone, P, "a", "PC1", 1, 0, 5, 0)}))
            << (incremental ? "incremental" : "one pass");
    }
}

// A start whose start line could not be stored has LOGKEY 0: it cannot end a segment,
// but the starts after it still do.
TEST(Summary, StartWithoutRecordKeyDoesNotHideLaterStarts) {
    SyncEnv env;
    env.restart(-100, 1);                        // key 1
    env.add({{"OUT", P, "a", "PC1", 0, ""}});    // key 2
    env.restart(100, 2, 0);                      // key 3, LOG_LOG.LOGKEY 0
    env.restart(200, 3);                         // key 4
    env.add({{"OUT", P, "a", "PC1", 300, ""}});  // key 5
    env.pass();
    EXPECT_EQ(env.sessions(), (std::vector<std::string>{sessionRow(0, 200, P, "a", "PC1", 0, 0, 2, 4),
                                                        sessionRow(300, kNone, P, "a", "PC1", 1, 0, 5, 0)}));
}

TEST(Summary, TerminationRollsBackTheSegment) {
    SyncEnv env;
    store(env, {{"OUT", P, "a", "PC1", 0, ""}, {"IN", P, "a", "PC1", 100, ""}});
    env.sync.ReplicateAll();
    env.sync.Terminated = [] { return true; };
    env.sync.OptimizeSummary();
    EXPECT_TRUE(env.cache("select * from LOG_SUMMARY").empty());
    EXPECT_TRUE(env.cache("select * from SYS_PARAM").empty());
    env.sync.Terminated = nullptr;
    env.sync.OptimizeSummary();
    EXPECT_EQ(env.sessions(), std::vector<std::string>{sessionRow(0, 100, P, "a", "PC1", 0, 0, 1, 2)});
}

TEST(Summary, ProgressIsReported) {
    SyncEnv env;
    store(env,
          {restartAt(-100), {"OUT", P, "a", "PC1", 0, ""}, restartAt(100), {"OUT", P, "a", "PC1", 150, ""}});
    std::vector<std::string> shown;
    env.sync.SyncInfoMessage = [&] { shown.push_back(env.sync.infoMessage); };
    env.pass();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], "最適化開始");
    EXPECT_EQ(shown[1], "最適化(1/2)");
    EXPECT_EQ(shown[2], "最適化(1/2)");
    EXPECT_TRUE(shown[3].starts_with("最適化終了 00:00:")) << shown[3];
    EXPECT_TRUE(shown[3].ends_with(" msec")) << shown[3];
    // Nothing new: no segment writes, so no per-segment progress.
    shown.clear();
    env.pass();
    EXPECT_EQ(shown.size(), 2u);
}

TEST(Summary, EmptyCacheDoesNothing) {
    SyncEnv env;
    env.pass();
    EXPECT_EQ(env.sync.errMessage, "");
    EXPECT_TRUE(env.cache("select * from SYS_PARAM").empty());
}

TEST(Summary, ProductListHoldsTheNamedProducts) {
    SyncEnv env;
    store(env, {{"OUT", "B", "a", "PC1", 0, ""},
                {"OUT", "A", "a", "PC1", 0, ""},
                {"OUT", "", "a", "PC1", 0, ""},
                {"OUT", "B", "a", "PC2", 0, ""}});
    env.sync.ReplicateAll();
    std::vector<std::string> list{"stale"};
    env.sync.transLocal.start();
    env.sync.GetProductList(&list);
    env.sync.GetProductList(nullptr);
    env.sync.transLocal.commit();
    EXPECT_EQ(list, (std::vector<std::string>{"A", "B"}));
}

// Enough sessions in one segment to fill several write blocks (of 32 and 8 rows and
// single ones): inserts keep the key order in IDKEY, checkins update their sessions and
// a stored session that turns out too short is deleted.
TEST(Summary, ManySessionsInOneSegmentKeepTheirOrder) {
    SyncEnv env;
    std::vector<Ev> first;
    for (int pc = 0; pc < 75; ++pc) {
        first.push_back({"OUT", P, "u" + std::to_string(pc), "PC" + std::to_string(pc), pc, ""});
    }
    for (int d = 0; d < 3; ++d) {
        first.push_back({"DENIED", P, "d" + std::to_string(d), "PCD", 200 + d, ""});
    }
    store(env, first);
    env.pass();
    ASSERT_EQ(env.sync.errMessage, "");
    std::vector<std::string> want;
    for (int k = 1; k <= 75; ++k) {
        want.push_back(std::to_string(k) + "|" + std::to_string(k) + "|1|0");
    }
    for (int k = 76; k <= 78; ++k) {
        want.push_back(std::to_string(k) + "|" + std::to_string(k) + "|0|" + std::to_string(k));
    }
    const std::string rows = "select IDKEY, OUTKEY, COUNTER, INKEY from LOG_SUMMARY order by IDKEY";
    EXPECT_EQ(env.cache(rows), want);

    // Keys 79 (PC0 after 5 s: too short) and 80 … 119 (PC1 … PC40).
    std::vector<Ev> second{{"IN", P, "u0", "PC0", 5, ""}};
    for (int pc = 1; pc <= 40; ++pc) {
        second.push_back({"IN", P, "u" + std::to_string(pc), "PC" + std::to_string(pc), 300 + pc, ""});
    }
    store(env, second);
    env.pass();
    ASSERT_EQ(env.sync.errMessage, "");
    want.erase(want.begin());
    for (int pc = 1; pc <= 40; ++pc) {
        want[static_cast<size_t>(pc - 1)] =
            std::to_string(pc + 1) + "|" + std::to_string(pc + 1) + "|0|" + std::to_string(79 + pc);
    }
    EXPECT_EQ(env.cache(rows), want);
    EXPECT_EQ(env.cache("select INTIME from LOG_SUMMARY where IDKEY = 41"),
              std::vector<std::string>{env.cache("select LOGTIME from LM_LOG where LOGKEY = 119").front()});
}

TEST(Summary, FailingSegmentKeepsItsProgressAndReports) {
    SyncEnv env(false, false);  // a cache without the session tables
    env.addCopiedColumns();
    store(env, {{"OUT", P, "a", "PC1", 0, ""}});
    env.pass();
    EXPECT_NE(env.sync.errMessage.find("SYS_PARAM"), std::string::npos) << env.sync.errMessage;
    EXPECT_FALSE(env.sync.transLocal.active());
}

}  // namespace
}  // namespace kova::test
