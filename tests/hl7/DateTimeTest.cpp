/*
 * Checks how HL7 timestamps, dates and times are read into Qt values and written back. The fixture
 * pins local time to Berlin, because text without an offset is read as local time, while text with
 * one keeps that fixed offset. Unreadable text gives an invalid value, and a wrong length also
 * leaves a log line, which the tests look for. Values are compared by wall clock, offset and kind
 * of zone as well as by instant.
 */
#include "hl7/encoding/DateTime.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

using namespace hl7;

namespace {

// Local time is pinned to a zone with daylight saving time, whatever the machine's zone is.
class Hl7DateTime : public testing::Test {
protected:
    void SetUp() override
    {
        // The old value must be saved before TZ is overwritten below.
        m_savedZone = qgetenv("TZ");
        // qgetenv returns an empty array both for an unset and for an empty variable, so a flag is
        // needed to restore the right one.
        m_hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library read TZ again; changing the variable alone need not affect later
        // local time conversions.
        tzset();
    }
    // Runs even after a failed ASSERT, so later tests in the same process get the machine's zone
    // back.
    void TearDown() override
    {
        if (m_hadZone)
            qputenv("TZ", m_savedZone);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_savedZone;
    bool m_hadZone = false;
};

// The defaults mirror the reader, which takes a missing time as midnight.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// Seconds are counted east of UTC: +0130 is 5400 and -0500 is -18000.
QDateTime offset(int seconds, int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone(seconds));
}

// Same instant, same wall-clock time and same kind of zone.
void expectSameValue(const QDateTime& actual, const QDateTime& expected)
{
    // Equality of QDateTime compares instants, so 12:00+0100 equals 11:00 UTC. The checks below
    // catch a right instant held in the wrong zone.
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(actual.date(), expected.date());
    EXPECT_EQ(actual.time(), expected.time());
    EXPECT_EQ(actual.offsetFromUtc(), expected.offsetFromUtc());
    // Only local against not local matters here; a UTC value and a fixed offset of 0 count as the
    // same kind.
    EXPECT_EQ(actual.timeSpec() == Qt::LocalTime, expected.timeSpec() == Qt::LocalTime);
}

}

TEST_F(Hl7DateTime, ReadsTimestampsInEveryPrecision)
{
    // Missing months and days become 1, so "2024" is 1 January at midnight. Fraction digits past
    // the third are cut off: .1234 gives 123 ms.
    const std::pair<const char*, QDateTime> cases[] = {
        {"2024", local(2024, 1, 1)},
        {"202403", local(2024, 3, 1)},
        {"20240305", local(2024, 3, 5)},
        {"202403051234", local(2024, 3, 5, 12, 34)},
        {"20240305123456", local(2024, 3, 5, 12, 34, 56)},
        // Qt reads the digits after the point as a fraction of a second.
        {"20240305123456.7", local(2024, 3, 5, 12, 34, 56, 700)},
        {"20240305123456.123", local(2024, 3, 5, 12, 34, 56, 123)},
        {"20240305123456.1234", local(2024, 3, 5, 12, 34, 56, 123)},
        {"20240705123456", local(2024, 7, 5, 12, 34, 56)},
        {"20240305123456+0130", offset(5400, 2024, 3, 5, 12, 34, 56)},
        {"20240305123456-0500", offset(-18000, 2024, 3, 5, 12, 34, 56)},
        {"20240305123456.250+0000", offset(0, 2024, 3, 5, 12, 34, 56, 250)},
        {"20240305+0200", offset(7200, 2024, 3, 5, 0, 0, 0)},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        expectSameValue(parseHl7DateTime(text), expected);
    }
    EXPECT_EQ(parseHl7DateTime("20240305123456").offsetFromUtc(), 3600) << "Berlin in winter";
    EXPECT_EQ(parseHl7DateTime("20240705123456").offsetFromUtc(), 7200) << "Berlin in summer";
}

TEST_F(Hl7DateTime, UnreadableTimestampsAreNull)
{
    struct Case {
        const char* text;
        // True for the rows made of digits alone with a length that is no known precision, such as
        // ten digits ending in the hour. "20241305" has a good length but no such month, so it
        // fails silently.
        bool logged;
    };
    const Case cases[] = {
        {"2024030512", true},
        {"20240305123", true},
        {"2024030512345", true},
        {"20240", true},
        {"20241305", false},
        {"20240305123456Z", false},
        {"2024-03-05", false},
        {"", false},
        {"20240305123456.123456", false},
        {"20240305123456+01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new capture for each row keeps the count to that row, and it must exist before the
        // parse.
        LogCapture log;
        EXPECT_FALSE(parseHl7DateTime(c.text).isValid());
        EXPECT_EQ(log.count(QStringLiteral("Invalid datetime length in HL7 message")), c.logged ? 1 : 0);
    }
}

// QTime stops at milliseconds, so .123456 is kept as 123. Six fraction digits are accepted here
// although parseHl7DateTime refuses them; seven are still too many. The offset -0330 is -12600
// seconds.
TEST_F(Hl7DateTime, MicrosecondTimestampsKeepMilliseconds)
{
    expectSameValue(parseHl7DateTimeMicros("20240305123456.123456"), local(2024, 3, 5, 12, 34, 56, 123));
    expectSameValue(parseHl7DateTimeMicros("20240305123456.123456-0330"), offset(-12600, 2024, 3, 5, 12, 34, 56, 123));
    expectSameValue(parseHl7DateTimeMicros("20240305"), local(2024, 3, 5));
    EXPECT_FALSE(parseHl7DateTimeMicros("20240305123456.1234567").isValid());
}

TEST_F(Hl7DateTime, ReadsDates)
{
    EXPECT_EQ(parseHl7Date("20240305"), QDate(2024, 3, 5));
    EXPECT_EQ(parseHl7Date("202403"), QDate(2024, 3, 1));
    EXPECT_EQ(parseHl7Date("2024"), QDate(2024, 1, 1));
    // The length is right, but February has no 31st day.
    EXPECT_FALSE(parseHl7Date("20240231").isValid());
    LogCapture log;
    EXPECT_FALSE(parseHl7Date("2024030").isValid());
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid date length in HL7 message")));
}

TEST_F(Hl7DateTime, ReadsTimesFoundAnywhereInTheText)
{
    // A time without a date is placed on this day.
    const QDate day(1900, 1, 1);
    const std::pair<const char*, QDateTime> cases[] = {
        {"12", QDateTime(day, QTime(12, 0))},
        {"1230", QDateTime(day, QTime(12, 30))},
        {"T0930", QDateTime(day, QTime(9, 30))},
        {"123045", QDateTime(day, QTime(12, 30, 45))},
        {"123045.5", QDateTime(day, QTime(12, 30, 45, 500))},
        {"123045+0100", QDateTime(day, QTime(12, 30, 45), QTimeZone(3600))},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        expectSameValue(parseHl7Time(text), expected);
    }
    LogCapture log;
    // Three digits are refused as a whole, not read as hour 12 with a digit left over.
    EXPECT_FALSE(parseHl7Time("123").isValid());
    EXPECT_TRUE(log.contains(QStringLiteral("Invalid time length in HL7 message")));
    EXPECT_FALSE(parseHl7Time("noon").isValid());
}

TEST_F(Hl7DateTime, WritesTimestamps)
{
    // Only local midnight is shortened to the date. Midnight with an offset keeps its zeros, as
    // the offset needs a time before it. Milliseconds appear when they are not zero, and local
    // values carry no offset.
    const std::pair<QDateTime, const char*> cases[] = {
        {QDateTime(), ""},
        {QDateTime(QDate(2024, 3, 5), QTime(8, 7, 6, 250), Qt::UTC), "20240305080706.250+0000"},
        {local(2024, 3, 5, 8, 7, 6, 250), "20240305080706.250"},
        {offset(7200, 2024, 3, 5, 8, 7, 6), "20240305080706+0200"},
        {offset(-18000, 2024, 3, 5, 8, 7, 6), "20240305080706-0500"},
        {local(2024, 3, 5), "20240305"},
        {QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC), "20240305000000+0000"},
        {offset(3600, 2024, 3, 5, 0, 0, 0), "20240305000000+0100"},
        {local(2024, 3, 5, 0, 0, 0, 1), "20240305000000.001"},
        {local(1900, 1, 1, 12, 30), "19000101123000"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(formatHl7DateTime(value), text);
    }
    EXPECT_EQ(formatHl7Date(QDate(2024, 1, 2)), "20240102");
    EXPECT_EQ(formatHl7Date(QDate()), "");
}

TEST_F(Hl7DateTime, WrittenTimestampsReadBackUnchanged)
{
    // Values are compared, not texts, since "2024" is written back as "20240101". In the last text
    // 02:30 occurs twice in Berlin, as the clocks go back that night. Without an offset the text
    // can't say which one is meant, so both readings must choose alike.
    for (const char* text : {"2024", "20240305", "202403051234", "20240305123456", "20240305123456.120",
                             "20240305123456+0130", "20240305123456.5-0800", "20241027023000"}) {
        SCOPED_TRACE(text);
        const QDateTime value = parseHl7DateTime(text);
        // An invalid value is written as empty text and reads back as invalid, so the comparison
        // alone would not notice unreadable input.
        ASSERT_TRUE(value.isValid());
        expectSameValue(parseHl7DateTime(formatHl7DateTime(value)), value);
    }
}
