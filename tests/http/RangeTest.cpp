/*
 * Parses Range header values from a table and checks the verdicts first, then the unit and bounds
 * of those that are valid. An absent header is valid but not present.
 */
#include "http/Range.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(HttpRange, ParsesHeaderValues)
{
    struct Case {
        QString value;
        bool valid;
        bool present;
        bool bytes;
        bool noStart;
        bool noEnd;
        qint64 start;
        qint64 end;
    };
    // An open side is reported by its flag while its number stays 0: "bytes=100-" has start 100
    // and noEnd. An unknown unit such as xitems is valid but not bytes. The bounds go beyond 32
    // bits, and a number too large for qint64 makes the range invalid.
    const QList<Case> cases{
        {"", true, false, false, false, false, 0, 0},
        {"bytes=0-9", true, true, true, false, false, 0, 9},
        {"bytes=-9", true, true, true, true, false, 0, 9},
        {"bytes=100-", true, true, true, false, true, 100, 0},
        {"items=-", true, true, false, true, true, 0, 0},
        {"xitems=0-9", true, true, false, false, false, 0, 9},
        {"items=5-2", false, true, false, false, false, 5, 2},
        {"bytes=5-2", false, true, true, false, false, 5, 2},
        {"bytes=0-1,5-6", false, true, false, false, false, 0, 0},
        {"lines=0-9", false, true, false, false, false, 0, 0},
        {"bytes=3221225472-3221225479", true, true, true, false, false, 3221225472LL, 3221225479LL},
        {"bytes=99999999999999999999-", false, true, true, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        const Http::Range range = Http::Range::parse(c.value);
        const std::string label = c.value.toStdString();
        EXPECT_EQ(range.isValid(), c.valid) << label;
        EXPECT_EQ(range.isPresent(), c.present) << label;
        // The bounds of a refused range are not compared, so those columns carry no promise in the
        // invalid rows.
        if (!range.isValid())
            continue;
        EXPECT_EQ(range.isBytes(), c.bytes) << label;
        EXPECT_EQ(range.noStart(), c.noStart) << label;
        EXPECT_EQ(range.noEnd(), c.noEnd) << label;
        EXPECT_EQ(range.start(), c.start) << label;
        EXPECT_EQ(range.end(), c.end) << label;
    }
}
