/*
 * Tests how stored checkouts and checkins are gathered into a group, and when such a group counts
 * as an activation. usage() builds single records and groupOf() adds them to a group, so that
 * Same() and IsActivate() can first be checked alone through tables. The last test joins the
 * pieces: it parses log lines, asks Same() whether each record continues the group, clears the
 * group if not, adds the record, and finally checks the verdict and the size.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/log_info.h"
#include "core/datetime.h"

namespace kova::collector {
namespace {

// A stored checkout or checkin at 2016-04-16 10:00 plus the given seconds.
TLogInfo usage(const std::string& code, const std::string& product, int second,
               const std::string& pc = "PC01", const std::string& status = "OUT") {
    TLogInfo info;
    SetLogInfoDateTime(info, TDateTime::fromParts(2016, 4, 16, 10, 0, 0).addSeconds(second));
    info.status = status;
    info.productCode = code;
    info.product = product;
    info.userID = "taro";
    info.pcID = pc;
    info.userPC = info.userID + "@" + pc;
    return info;
}

// Adds the entries in the given order, which matters because Same() looks at the latest ones. The
// keys only have to be distinct here; no test using this helper reads them.
TBackLogInfo groupOf(const std::vector<TLogInfo>& entries) {
    TBackLogInfo group;
    int32_t key = 100;
    for (const auto& e : entries) {
        group.Add(e, key++);
    }
    return group;
}

// Each case varies one condition against a group that would otherwise match: time, PC, status or
// product.
TEST(TBackLogInfoTest, SameDecidesWhetherARecordContinuesTheGroup) {
    struct Case {
        const char* name;
        std::vector<TLogInfo> group;
        TLogInfo record;
        int tolerance;
        bool same;
    };
    // The tolerance is inclusive and works in both directions: with 1, a distance of one second
    // joins and two seconds does not, whether the record is earlier or later. In the case with the
    // time measured past the base feature, A_JPN is at 0, ZEPRA at 2 and the record at 2. Measured
    // from ZEPRA the distance would be 0 and the record would join, but from A_JPN it is 2, so it
    // does not.
    const std::vector<Case> cases = {
        {"empty group", {}, usage("A_JPN", "Alpha", 0), 1, false},
        {"same product within a second", {usage("A_JPN", "Alpha", 0)}, usage("A_ENG", "Alpha", 1), 1, true},
        {"record a second earlier", {usage("A_JPN", "Alpha", 1)}, usage("A_ENG", "Alpha", 0), 1, true},
        {"two seconds later", {usage("A_JPN", "Alpha", 0)}, usage("A_ENG", "Alpha", 2), 1, false},
        {"two seconds earlier", {usage("A_JPN", "Alpha", 2)}, usage("A_ENG", "Alpha", 0), 1, false},
        {"two seconds with a wider tolerance",
         {usage("A_JPN", "Alpha", 0)},
         usage("A_ENG", "Alpha", 2),
         2,
         true},
        {"other PC", {usage("A_JPN", "Alpha", 0)}, usage("A_ENG", "Alpha", 0, "PC02"), 1, false},
        {"PC compared with letter case",
         {usage("A_JPN", "Alpha", 0)},
         usage("A_ENG", "Alpha", 0, "pc01"),
         1,
         false},
        {"checkin after checkout",
         {usage("A_JPN", "Alpha", 0)},
         usage("A_ENG", "Alpha", 0, "PC01", "IN"),
         1,
         false},
        {"other product", {usage("A_JPN", "Alpha", 0)}, usage("B_ENG", "Beta", 0), 1, false},
        {"product compared with letter case",
         {usage("A_JPN", "Alpha", 0)},
         usage("A_ENG", "ALPHA", 0),
         1,
         false},
        {"unlisted products never match", {usage("A_JPN", "", 0)}, usage("A_ENG", "", 0), 1, false},
        {"base feature after a product", {usage("A_JPN", "Alpha", 0)}, usage("ZEPRA", "", 0), 1, true},
        {"product after the base feature alone",
         {usage("ZEPRA", "", 0)},
         usage("A_JPN", "Alpha", 0),
         1,
         true},
        // The base feature as the latest entry hands the comparison to the entry before it.
        {"product after base feature compares with the product before it",
         {usage("A_JPN", "Alpha", 0), usage("ZEPRA", "", 0)},
         usage("B_ENG", "Beta", 0),
         1,
         false},
        {"same product after the base feature",
         {usage("A_JPN", "Alpha", 0), usage("ZEPRA", "", 0)},
         usage("A_ENG", "Alpha", 1),
         1,
         true},
        {"time measured from the entry before the base feature",
         {usage("A_JPN", "Alpha", 0), usage("ZEPRA", "", 2)},
         usage("A_ENG", "Alpha", 2),
         1,
         false},
        {"base feature in other letter case is a product",
         {usage("zepra", "", 0)},
         usage("A_JPN", "Alpha", 0),
         1,
         false},
    };
    for (const auto& c : cases) {
        // Names the case in a failure, which the shared line number in the loop would not reveal.
        SCOPED_TRACE(c.name);
        const TBackLogInfo group = groupOf(c.group);
        EXPECT_EQ(group.Same(c.record, c.tolerance), c.same);
    }
}

TEST(TBackLogInfoTest, ActivationNeedsAJapaneseAndAnEnglishFeature) {
    struct Case {
        std::vector<std::string> codes;
        bool activation;
    };
    // The two features may come in either order and the base feature is not needed. The suffix has
    // to stand at the very end and in capitals, so "A_JPN_X" and "A_jpn" do not count as Japanese.
    const std::vector<Case> cases = {
        {{}, false},
        {{"ZEPRA"}, false},
        {{"ZEPRA", "A_JPN"}, false},
        {{"A_ENG", "B_ENG"}, false},
        {{"ZEPRA", "A_JPN", "A_ENG"}, true},
        {{"A_ENG", "A_JPN"}, true},
        {{"A_jpn", "A_ENG"}, false},
        {{"A_JPN_X", "A_ENG"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.codes));
        std::vector<TLogInfo> entries;
        for (const auto& code : c.codes) {
            // Product and time are the same throughout, so the codes alone decide the result.
            entries.push_back(usage(code, "Alpha", 0));
        }
        EXPECT_EQ(groupOf(entries).IsActivate(), c.activation);
    }
}

TEST(TBackLogInfoTest, KeepsCopiesWithTheirKeys) {
    TBackLogInfo group;
    // An empty group answers with count 0, latest index -1 and null instead of failing.
    EXPECT_EQ(group.GetCount(), 0);
    EXPECT_EQ(group.iLatest(), -1);
    EXPECT_EQ(group.GetLogInfo(0), nullptr);

    TLogInfo info = usage("A_JPN", "Alpha", 0);
    // Add() returns the index of the new entry, starting at 0.
    EXPECT_EQ(group.Add(info, 41), 0);
    // The same object is changed and added again, then changed once more. The entries keep their
    // old codes only if the group stores copies and not references to it.
    info.productCode = "A_ENG";
    EXPECT_EQ(group.Add(info, 42), 1);
    info.productCode = "changed";
    EXPECT_EQ(group.GetCount(), 2);
    EXPECT_EQ(group.iLatest(), 1);
    ASSERT_NE(group.GetLogInfo(0), nullptr);
    EXPECT_EQ(group.GetLogInfo(0)->LogInfo.productCode, "A_JPN");
    EXPECT_EQ(group.GetLogInfo(0)->logkey, 41);
    EXPECT_EQ(group.GetLogInfo(1)->LogInfo.productCode, "A_ENG");
    EXPECT_EQ(group.GetLogInfo(1)->logkey, 42);
    // One past the end and a negative index both give null, so callers can test the pointer
    // instead of the range.
    EXPECT_EQ(group.GetLogInfo(2), nullptr);
    EXPECT_EQ(group.GetLogInfo(-1), nullptr);

    // After clearing, the group has to behave like a new one, and a record that fitted before no
    // longer continues it.
    group.Clear();
    EXPECT_EQ(group.GetCount(), 0);
    EXPECT_EQ(group.iLatest(), -1);
    EXPECT_FALSE(group.Same(usage("A_JPN", "Alpha", 0), 1));
    EXPECT_FALSE(group.IsActivate());
}

// The grouping as the usage store drives it: a record that continues the group joins
// it, any other starts a new one.
TEST(TBackLogInfoTest, BorrowedLicenceGroupsFromParsedLines) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool activation;
        int groupSize;
    };
    // Only one group is kept, so a size of 1 means that the last line started afresh. In the case
    // with another PC, the line of jiro replaces the group of taro. The following A_ENG of taro
    // then differs from PC02 and starts yet another group, although its A_JPN was only a second
    // earlier. The denial is skipped, so A_ENG is still compared with A_JPN and the group grows to
    // 3.
    const std::vector<Case> cases = {
        {"base, Japanese and English feature within one second",
         {"10:00:00 (v) OUT: \"ZEPRA\" taro@PC01", "10:00:00 (v) OUT: \"A_JPN\" taro@PC01",
          "10:00:01 (v) OUT: \"A_ENG\" taro@PC01"},
         true,
         3},
        {"English feature two seconds after the Japanese one",
         {"10:00:00 (v) OUT: \"ZEPRA\" taro@PC01", "10:00:00 (v) OUT: \"A_JPN\" taro@PC01",
          "10:00:02 (v) OUT: \"A_ENG\" taro@PC01"},
         false,
         1},
        {"a checkout on another PC starts a new group",
         {"10:00:00 (v) OUT: \"ZEPRA\" taro@PC01", "10:00:00 (v) OUT: \"A_JPN\" taro@PC01",
          "10:00:00 (v) OUT: \"A_JPN\" jiro@PC02", "10:00:01 (v) OUT: \"A_ENG\" taro@PC01"},
         false,
         1},
        {"a checkin in between starts a new group",
         {"10:00:00 (v) OUT: \"ZEPRA\" taro@PC01", "10:00:00 (v) OUT: \"A_JPN\" taro@PC01",
          "10:00:00 (v) IN: \"A_JPN\" taro@PC01", "10:00:01 (v) OUT: \"A_ENG\" taro@PC01"},
         false,
         1},
        {"a denial in between leaves the group alone",
         {"10:00:00 (v) OUT: \"ZEPRA\" taro@PC01", "10:00:00 (v) OUT: \"A_JPN\" taro@PC01",
          "10:00:00 (v) DENIED: \"B_JPN\" taro@PC01 (no licence)", "10:00:01 (v) OUT: \"A_ENG\" taro@PC01"},
         true,
         3},
    };
    // Both codes of Alpha map to the same product name, which is what lets the Japanese and the
    // English record join. ZEPRA is left unlisted and joins as the base feature.
    ProductList products;
    products.set("A_JPN", "Alpha");
    products.set("A_ENG", "Alpha");
    products.set("B_JPN", "Beta");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBackLogInfo group;
        // One record is reused for all lines of a case. The lines carry only a time, so the date
        // has to be set before the first one is parsed.
        TLogInfo info;
        SetLogInfoDateTime(info, TDateTime::fromParts(2016, 4, 16));
        int32_t key = 0;
        for (const auto& line : c.lines) {
            ASSERT_TRUE(ParseLogLine(info, line, products));
            // Counts every line, including those skipped below, so keys in the group can have
            // gaps.
            ++key;
            if (info.status != "IN" && info.status != "OUT") {
                continue;
            }
            // The check has to come before the record is added, or the record would be compared
            // with itself. For the first record the group is empty, Same() is false and clearing
            // changes nothing.
            if (!group.Same(info, 1)) {
                group.Clear();
            }
            group.Add(info, key);
        }
        EXPECT_EQ(group.IsActivate(), c.activation);
        EXPECT_EQ(group.GetCount(), c.groupSize);
    }
}

}  // namespace
}  // namespace kova::collector
