#include "dicom/records/DicomUid.h"

#include <gtest/gtest.h>

TEST(DicomUid, DigitGroupsJoinedBySingleDotsUpTo64Characters)
{
    const QString sixtyFour = QStringLiteral("1.") + QString(62, QLatin1Char('9'));
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("1"), true},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.2"), true},
        // Groups padded with zeros, as devices write counters, are taken.
        {QStringLiteral("1.2.826.0.1.3680043.99.1101.1.000000"), true},
        {QStringLiteral("1.2.040.01"), true},
        {QStringLiteral("01.2"), true},
        {QStringLiteral("0.2.0.10"), true},
        {sixtyFour, true},
        {sixtyFour + QLatin1Char('9'), false},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("1.2..3"), false},
        {QStringLiteral(".1.2"), false},
        {QStringLiteral("1.2."), false},
        {QStringLiteral("1.2.3a"), false},
        {QStringLiteral("1.2/3"), false},
        {QStringLiteral("1.2.3/../4"), false},
        {QStringLiteral("1.2.3 "), false},
        {QStringLiteral("1.2.3\n"), false},
        // A NUL is no digit, inside as at the end; readers drop only the NULs that pad a value.
        {QString::fromLatin1("1.2.826.0.1.3680043.99\0.1101", 28), false},
        {QString::fromLatin1("1.2.3\0", 6), false},
        {QStringLiteral("-1.2"), false},
        {QStringLiteral("1,2"), false},
        // Digits of other scripts are not DICOM digits.
        {QString::fromUtf8("1.\xd9\xa2"), false},
    };
    for (const auto& [uid, valid] : cases)
        EXPECT_EQ(DicomUid::isValid(uid), valid) << uid.toStdString();
}
