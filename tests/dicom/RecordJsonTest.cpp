/*
 * Pins the JSON that studies, series and objects are turned into: which keys appear, which record
 * fields fill them, and what unusable text turns into. The study and object tests compare the
 * whole compact document byte for byte, so an added, lost or renamed key fails them. The series
 * test looks up single keys instead, because it writes the same record several times with
 * different numbers and with the status part on and off. Date and time joining has its own table
 * of cases, run through a small helper.
 */
#include "dicom/records/DicomObject.h"
#include "dicom/records/RecordJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

struct DateTimeCase {
    const char* date;
    const char* time;
    const char* expected;
};

QString dateTimeText(const DateTimeCase& row)
{
    // Built from a number alone, a Series has no study, so the text has to come from the two
    // fields set here.
    Series series(42);
    series.seriesDate = QString::fromLatin1(row.date);
    series.seriesTime = QString::fromLatin1(row.time);
    return seriesDateTimeText(series);
}

}  // namespace

TEST(RecordJson, SeriesDateTimeJoinsDateAndTimeAndFallsBackToMidnightOrEmpty)
{
    // The two parts fail differently: an unusable time (hour 25, colons, a bare trailing point)
    // still gives the day at midnight, while an unusable date (dashes, 30 February) empties the
    // whole text even when the time is good.
    const DateTimeCase cases[] = {
        {"20240131", "083015", "2024-01-31 08:30:15.000"},
        {"20240131", "083015.123456", "2024-01-31 08:30:15.123"},  // cut to ten characters
        {"20240131", "083015.5", "2024-01-31 08:30:15.500"},  // a fraction of a second, not 5 ms
        {"20240131", "083015.05", "2024-01-31 08:30:15.050"},
        {"20240131", "0830", "2024-01-31 00:00:00.000"},  // not a full time
        {"20240131", "", "2024-01-31 00:00:00.000"},
        {"20240131", "083015.", "2024-01-31 00:00:00.000"},
        {"20240131", "08:30:15", "2024-01-31 00:00:00.000"},
        {"20240131", "253015", "2024-01-31 00:00:00.000"},
        {"2024-01-31", "083015", ""},
        {"", "083015", ""},
        {"20240230", "083015", ""},
    };
    for (const DateTimeCase& row : cases)
        EXPECT_EQ(dateTimeText(row), QString::fromLatin1(row.expected)) << row.date << " " << row.time;
}

TEST(RecordJson, StudyObjectHoldsEveryMemberSortedWithThePatientInside)
{
    Study study;
    study.studyInstanceUid = QStringLiteral("1.2.3");
    study.patientName = QStringLiteral("DOE^JOHN");
    study.patientId = QStringLiteral("P1");
    study.patientSex = QStringLiteral("M");
    study.patientBirthDate = QStringLiteral("19700101");
    study.studyDate = QStringLiteral("20240105");
    study.studyTime = QStringLiteral("101500.25");
    // The value holds one backslash; JSON escapes it, which is why the raw string below shows two.
    study.modalitiesInStudy = QStringLiteral("CT\\MR");
    study.seriesCount = 2;
    study.imagesCount = 3;
    // Filled only so that the comparison fails if this field reaches the JSON.
    study.referringPhysicianName = QStringLiteral("NOT^WRITTEN");

    // QJsonObject keeps its keys sorted, which makes the compact text stable enough to compare.
    // The accession number and description are never set here, yet must appear as empty strings.
    const QByteArray text = QJsonDocument(studyToJson(study)).toJson(QJsonDocument::Compact);
    EXPECT_EQ(text,
              QByteArray(R"({"accessionNumber":"","date":"20240105","description":"","modality":"CT\\MR",)"
                         R"("objectsCount":3,"patient":{"dob":"19700101","id":"P1","name":"DOE^JOHN","sex":"M"},)"
                         R"("seriesCount":2,"time":"101500.25","uid":"1.2.3"})"));
}

TEST(RecordJson, SeriesNumberReadsAsDecimalAndStatusOnlyWhenAsked)
{
    Series series(7);
    series.seriesInstanceUid = QStringLiteral("1.2.3.4");
    series.seriesDate = QStringLiteral("20240105");
    series.modality = QStringLiteral("CT");
    series.imagesCount = 4;
    series.numberOfFrames = 9;
    series.sopClassUids = QStringList{QStringLiteral("1.2.840.10008.5.1.4.1.1.2"), QStringLiteral("1.2.840.1")};
    series.transferSyntaxUids = QStringList{QStringLiteral("1.2.840.10008.1.2.1")};
    // Different values for the two counters, one of them negative, show up a swap or a clamp to
    // zero.
    series.uploaded = 2;
    series.compressed = -3;

    const struct {
        const char* text;
        int number;
    } numbers[] = {{"12", 12}, {"", 0}, {"A12", 0}, {"-4", -4}, {"99999999999", 0}};
    // toInt() also gives 0 for a value that is not a number, so it is the 12 and -4 rows that
    // prove a JSON number is written. 99999999999 does not fit a 32-bit int and reads as 0.
    for (const auto& row : numbers) {
        series.seriesNumber = QString::fromLatin1(row.text);
        EXPECT_EQ(seriesToJson(series, false).value(QStringLiteral("number")).toInt(), row.number) << row.text;
    }

    const QJsonObject plain = seriesToJson(series, false);
    EXPECT_FALSE(plain.contains(QStringLiteral("status")));
    // No series time was set, hence midnight.
    EXPECT_EQ(plain.value(QStringLiteral("datetime")).toString(), QStringLiteral("2024-01-05 00:00:00.000"));
    EXPECT_EQ(plain.value(QStringLiteral("sopClassUids")).toArray().size(), 2);
    EXPECT_EQ(plain.value(QStringLiteral("transferSyntaxUids")).toArray().at(0).toString(),
              QStringLiteral("1.2.840.10008.1.2.1"));
    EXPECT_EQ(plain.value(QStringLiteral("framesCount")).toInt(), 9);
    EXPECT_EQ(plain.value(QStringLiteral("objectsCount")).toInt(), 4);
    EXPECT_EQ(plain.value(QStringLiteral("description")).toString(), QString());

    // Comparing the whole object also rules out further keys under status.
    const QJsonObject status = seriesToJson(series, true).value(QStringLiteral("status")).toObject();
    EXPECT_EQ(status, (QJsonObject{{"uploaded", 2}, {"compressed", -3}}));
}

TEST(RecordJson, ObjectHoldsItsUidsDateTimeAndNumber)
{
    DicomObject object(new Series(new Study));
    object.sopInstanceUid = QStringLiteral("1.2.3.4.5");
    object.sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    object.transferSyntaxUid = QStringLiteral("1.2.840.10008.1.2.4.70");
    object.contentDate = QStringLiteral("20240105");
    // Held as text in the record but expected as the bare number 31 in the JSON.
    object.instanceNumber = QStringLiteral("31");
    // Image size is not part of this JSON; the expected text has no key for it.
    object.rows = 512;

    const QByteArray text = QJsonDocument(dicomObjectToJson(object)).toJson(QJsonDocument::Compact);
    EXPECT_EQ(text,
              QByteArray(R"({"date":"20240105","number":31,"sopClassUid":"1.2.840.10008.5.1.4.1.1.2",)"
                         R"("sopInstanceUid":"1.2.3.4.5","time":"","transferSyntaxUid":"1.2.840.10008.1.2.4.70"})"));
}
