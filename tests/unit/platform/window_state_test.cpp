/*
 * Checks how window settings are kept in an INI file and read back by kind. Values go in either
 * through TWindowState and its flush, or through a plain QSettings on the same file when a test
 * needs a stored form the class would not write itself. A second TWindowState then reads them.
 */
#include "platform/window_state.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstring>

namespace kova::platform {
namespace {

class WindowStateTest : public ::testing::Test {
  protected:
    QString file() const { return dir.filePath("state.conf"); }
    QTemporaryDir dir;
};

TEST_F(WindowStateTest, ValuesRoundTripThroughTheFileWithTheirKinds) {
    const TDateTime when = TDateTime::fromParts(2026, 12, 14, 17, 30, 15, 250);
    // 30 December 1899 is day zero of the day count, so this value is a pure time of day.
    const TDateTime time = TDateTime::fromParts(1899, 12, 30, 9, 29, 30);
    {
        TWindowState s(file());
        EXPECT_FALSE(s.exists());
        s.writeBool("checkStateAuto", true);
        s.writeBool("checkState3D", false);
        s.writeInteger("radioTransUnit", -7);
        s.writeInteger("MainFormWith", INT32_MAX);
        s.writeDateTime("dtTransBegin", when);
        s.writeTime("frameTrans_dtBegin", time);
        s.writeString("frameTrans_comboUserValue", QString::fromUtf8("山田*'"));
        s.flush();
    }
    TWindowState s(file());
    EXPECT_TRUE(s.exists());
    EXPECT_TRUE(s.readBool("checkStateAuto"));
    EXPECT_FALSE(s.readBool("checkState3D"));
    EXPECT_EQ(s.readInteger("radioTransUnit"), -7);
    EXPECT_EQ(s.readInteger("MainFormWith"), INT32_MAX);
    EXPECT_EQ(s.readDateTime("dtTransBegin"), when);
    EXPECT_EQ(s.readTime("frameTrans_dtBegin"), time);
    EXPECT_EQ(s.readString("frameTrans_comboUserValue"), QString::fromUtf8("山田*'"));
}

TEST_F(WindowStateTest, DateTimeIsStoredAsEightBytesOfTheDaysDouble) {
    {
        TWindowState s(file());
        // Two days after day zero plus twelve hours gives 2.5.
        s.writeDateTime("dtRateBegin", TDateTime::fromParts(1900, 1, 1, 12));  // 2.5 days
        s.flush();
    }
    QSettings raw(file(), QSettings::IniFormat);
    const QByteArray bytes = raw.value("dtRateBegin").toByteArray();
    ASSERT_EQ(bytes.size(), 8);
    double days;
    // Copied byte by byte because the array's data need not be aligned for a double. The bytes are
    // in the machine's own order.
    std::memcpy(&days, bytes.constData(), 8);
    EXPECT_DOUBLE_EQ(days, 2.5);
}

TEST_F(WindowStateTest, MissingOrForeignValuesThrowExceptStrings) {
    {
        QSettings raw(file(), QSettings::IniFormat);
        raw.setValue("text", "abc");
        // Eight bytes of whatever content pass as a date, since the size is what tells a date
        // apart here; the four bytes below are refused.
        raw.setValue("bytes", QByteArray("12345678"));
        raw.setValue("shortBytes", QByteArray("1234"));
        raw.setValue("number", 12);
        // Made of digits but beyond 32 bits, so it is refused and not cut down.
        raw.setValue("huge", "99999999999");
    }
    TWindowState s(file());
    struct Case {
        const char* name;
        bool integerThrows;
        bool dateThrows;
    };
    const Case cases[] = {
        {"absent", true, true},     {"text", true, true},    {"bytes", true, false},
        {"shortBytes", true, true}, {"number", false, true}, {"huge", true, true},
    };
    for (const Case& c : cases) {
        // Names the entry in a failure message, as the same checks run for all six.
        SCOPED_TRACE(c.name);
        if (c.integerThrows) {
            EXPECT_THROW((void)s.readInteger(c.name), StateValueError);
            EXPECT_THROW((void)s.readBool(c.name), StateValueError);
        } else {
            EXPECT_NO_THROW((void)s.readInteger(c.name));
        }
        if (c.dateThrows) {
            EXPECT_THROW((void)s.readDateTime(c.name), StateValueError);
        } else {
            EXPECT_NO_THROW((void)s.readDateTime(c.name));
        }
    }
    // A missing string reads as empty, where the other kinds throw.
    EXPECT_EQ(s.readString("absent"), QString());
    EXPECT_EQ(s.readInteger("number"), 12);
    EXPECT_TRUE(s.readBool("number"));
}

TEST_F(WindowStateTest, NonZeroNumberReadsAsTrue) {
    {
        QSettings raw(file(), QSettings::IniFormat);
        raw.setValue("a", -1);
        // Zero is the one number that reads as false; negative ones count as true.
        raw.setValue("b", 0);
        raw.setValue("c", 2);
    }
    TWindowState s(file());
    EXPECT_TRUE(s.readBool("a"));
    EXPECT_FALSE(s.readBool("b"));
    EXPECT_TRUE(s.readBool("c"));
}

TEST_F(WindowStateTest, FlushReportsAStoreThatCannotBeWritten) {
    // A file below a regular file cannot be created.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TWindowState blocked(dir.filePath("blocker/state.conf"));
    // Writing does not report the problem; it shows up at the flush, so a caller has to flush to
    // learn of it.
    blocked.writeInteger("x", 1);
    EXPECT_THROW(blocked.flush(), StateValueError);
}

}  // namespace
}  // namespace kova::platform
