/*
 * Checks what pinSystemZone leaves in TZ when it was unset, set or empty, and that local times
 * stay the same across the call. TZ belongs to the whole process, so each test makes a
 * SavedTimeZone first, whose destructor restores it.
 */
#include "core/LocalTimeZone.h"

#include <QByteArray>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

// Puts TZ back as it was when the test began.
class SavedTimeZone {
public:
    SavedTimeZone()
    {
        // Copied, because a later setenv or unsetenv may invalidate the pointer getenv returns.
        if (const char* value = std::getenv("TZ"))
            m_value = QByteArray(value);
    }
    ~SavedTimeZone()
    {
        if (m_value)
            ::setenv("TZ", m_value->constData(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    SavedTimeZone(const SavedTimeZone&) = delete;
    SavedTimeZone& operator=(const SavedTimeZone&) = delete;

private:
    // Empty when TZ was unset, which differs from a TZ set to an empty string.
    std::optional<QByteArray> m_value;
};

QByteArray timeZone()
{
    const char* value = std::getenv("TZ");
    // The marker keeps an unset TZ apart from an empty one, which the last case expects to stay
    // "".
    return value ? QByteArray(value) : QByteArray("<unset>");
}

}  // namespace

TEST(LocalTimeZone, UnsetZoneNamesTheSystemFileAndASetOneStays)
{
    const SavedTimeZone saved;
    const QByteArray systemZone = QFile::exists(QStringLiteral("/etc/localtime")) ? ":/etc/localtime" : "<unset>";
    struct Case {
        std::optional<QByteArray> before;
        QByteArray after;
    };
    const Case cases[]
        = {{std::nullopt, systemZone}, {QByteArray("Europe/Berlin"), "Europe/Berlin"}, {QByteArray(""), ""}};
    for (const Case& c : cases) {
        if (c.before)
            ::setenv("TZ", c.before->constData(), 1);
        else
            ::unsetenv("TZ");
        LocalTimeZone::pinSystemZone();
        EXPECT_EQ(timeZone(), c.after) << (c.before ? c.before->constData() : "<unset>");
    }
}

TEST(LocalTimeZone, PinnedZoneGivesTheSameLocalTime)
{
    const SavedTimeZone saved;
    ::unsetenv("TZ");
    ::tzset();
    // The last two fall in November 2023 and July 2024, so a zone with daylight saving time is
    // compared at both its offsets.
    const std::time_t moments[] = {0, 1700000000, 1719792000};
    std::tm before[3] = {};
    for (int i = 0; i < 3; ++i)
        localtime_r(&moments[i], &before[i]);
    LocalTimeZone::pinSystemZone();
    for (int i = 0; i < 3; ++i) {
        std::tm after{};
        localtime_r(&moments[i], &after);
        EXPECT_EQ(after.tm_hour, before[i].tm_hour) << moments[i];
        EXPECT_EQ(after.tm_gmtoff, before[i].tm_gmtoff) << moments[i];
        EXPECT_EQ(after.tm_isdst, before[i].tm_isdst) << moments[i];
    }
}
