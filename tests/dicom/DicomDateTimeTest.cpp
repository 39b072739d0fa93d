/*
 * Runs tables of DICOM date and time texts through DicomDateTime and compares the canonical forms,
 * where a null entry means that the text has none. Dates become eight digits, times six.
 */
#include "dicom/records/DicomDateTime.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* value;
    const char* canonical;  // nullptr: none
};

// A refusal is expected as a null QString, which Qt compares equal to an empty one.
QString expected(const char* canonical)
{
    return canonical ? QString::fromLatin1(canonical) : QString();
}

}  // namespace

TEST(DicomDateTime, DatesHaveACanonicalFormOnlyWhenTheyAreRealDays)
{
    // February 29 needs a leap year: 2000 is divisible by 400 and passes, 1900 only by 100 and
    // fails. Dots must separate both parts or neither, and a trailing space is dropped.
    const Case cases[] = {
        {"20240105", "20240105"}, {"19970424 ", "19970424"}, {"1997.04.24", "19970424"},  // the legacy form
        {"20240229", "20240229"}, {"20000229", "20000229"},  {"20230229", nullptr},      {"19000229", nullptr},
        {"20240230", nullptr},    {"20241301", nullptr},     {"20240100", nullptr},      {"2024-01-05", nullptr},
        {"1997.0424", nullptr},   {"202401", nullptr},       {"2024010a", nullptr},      {"", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DicomDateTime::canonicalDate(QString::fromLatin1(c.value)), expected(c.canonical)) << c.value;
}

TEST(DicomDateTime, TimesHaveACanonicalFormWithMissingPartsAtTheStartOrTheEnd)
{
    // Missing parts are filled with their lowest values for the start and their highest for the
    // end, where seconds reach 60: "10" spans 100000 to 105960. A fraction is cut from both, but a
    // dot without digits is refused.
    const struct {
        const char* value;
        const char* start;
        const char* end;
    } cases[] = {
        {"101500", "101500", "101500"},   {"101500.123456", "101500", "101500"},
        {"1015", "101500", "101560"},     {"10", "100000", "105960"},
        {"10:15:00", "101500", "101500"},  // the legacy forms
        {"10:15", "101500", "101560"},    {"10:15:00.5", "101500", "101500"},
        {"235960", "235960", "235960"},  // the leap second
        {"000000", "000000", "000000"},   {"240000", nullptr, nullptr},
        {"106000", nullptr, nullptr},     {"101561", nullptr, nullptr},
        {"1", nullptr, nullptr},          {"10150", nullptr, nullptr},
        {"10:1500", nullptr, nullptr},    {"101500.", nullptr, nullptr},
        {"1015ab", nullptr, nullptr},     {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const QString value = QString::fromLatin1(c.value);
        EXPECT_EQ(DicomDateTime::canonicalTime(value), expected(c.start)) << c.value;
        EXPECT_EQ(DicomDateTime::canonicalTimeEnd(value), expected(c.end)) << c.value;
    }
}
