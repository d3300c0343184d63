// Usage records sent to the database in batches: a record the database refuses in the
// middle of a batch, and batches undone with their pass.
#include <gtest/gtest.h>

#include <algorithm>

#include "collector/usage_store.h"
#include "collector_fixture.h"
#include "support/log_gen.h"

namespace kova::collector {
namespace {

using test::CollectorEnv;

std::vector<std::string> withoutKey(const std::vector<std::string>& rows, const std::string& key) {
    std::vector<std::string> out;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(out),
                 [&](const std::string& r) { return !r.starts_with(key + "|"); });
    return out;
}

// The database refuses one record (a trigger, as a full disk or a bad value would): the
// pass keeps every other line once, under the key it has without the refusal, and
// reports the refused one by its line. The refused key falls at different places of a
// batch: its first row, inside a block after blocks already written, its last row.
TEST(UsageBatches, ARefusedRecordIsLeftOutAndEveryOtherStoredOnce) {
    const std::string log = test::generateLog(1200);
    CollectorEnv clean;
    clean.writeLog(log);
    {
        auto svc = clean.service();
        ASSERT_TRUE(svc->LogRead());
    }
    const auto expected = clean.lmLog();
    ASSERT_GT(expected.size(), 1000u);

    for (const int refusedKey : {257, 500, 1001}) {
        SCOPED_TRACE(refusedKey);
        CollectorEnv env;
        env.writeLog(log);
        {
            db::Attachment a;
            a.attach(test::embeddedParams(env.dbFile()));
            test::execStatement(a, "create exception E_REFUSED 'refused'");
            test::execStatement(a,
                                "create trigger LM_LOG_REFUSE for LM_LOG before insert as begin "
                                "if (new.LOGKEY = " +
                                    std::to_string(refusedKey) + ") then exception E_REFUSED; end");
        }
        auto svc = env.service();
        ASSERT_TRUE(svc->LogRead());
        EXPECT_EQ(env.lmLog(), withoutKey(expected, std::to_string(refusedKey)));
        const auto errors = env.events.errors();
        EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                [](const std::string& e) { return e.find("refused") != std::string::npos; }),
                  1)
            << testing::PrintToString(errors);
        // The next pass stores nothing again.
        ASSERT_TRUE(svc->LogRead());
        EXPECT_EQ(env.count("1=1"), static_cast<int64_t>(expected.size()) - 1);
    }
}

// Records already sent in batches are undone with the pass that wrote them.
TEST(UsageBatches, AnAbortedPassLeavesNoBatchBehind) {
    CollectorEnv env;
    auto svc = env.service();
    TBackLogInfo back;
    TUsageStore store(svc->dm(), back, env.events);
    store.BeginPass();
    TLogInfo i;
    SetLogInfoDateTime(i, TDateTime::fromParts(2026, 12, 14, 9, 0, 0));
    i.status = "OUT";
    i.productCode = "ZEPRA_JPN";
    i.userID = "u";
    i.pcID = "PC01";
    for (int n = 0; n < 1000; ++n) {
        store.WriteUsageRecord(i, n + 1);
    }
    EXPECT_EQ(store.LastKey(), 1000);
    store.AbortPass();
    EXPECT_EQ(env.count("1=1"), 0);
    // The keys handed out stay used; the next records follow them.
    store.BeginPass();
    store.WriteUsageRecord(i, 1);
    store.EndPass();
    EXPECT_EQ(env.rows("select min(LOGKEY), count(*) from LM_LOG"), std::vector<std::string>{"1001|1"});
}

}  // namespace
}  // namespace kova::collector
