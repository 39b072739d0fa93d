/*
 * Covers the record classes themselves: the values a fresh object, series and study start with,
 * the links from object to series to study, and the optional cutting of long study values. The cut
 * setting is static, so it is shared by every Study in the process, and the last test has to
 * switch it off again.
 */
#include "dicom/records/DicomObject.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

TEST(Records, NewObjectHasEmptyIndexValuesAndZeroImageFacts)
{
    const DicomObject object(new Series(new Study));
    EXPECT_EQ(object.instanceNumber, QStringLiteral("0"));
    EXPECT_EQ(object.id, -1);
    EXPECT_EQ(object.rows + object.columns + object.bitsAllocated + object.numberOfFrames, 0);
    EXPECT_EQ(object.storageDevice, nullptr);
    EXPECT_FALSE(object.imageInfoLoaded);
    EXPECT_EQ(object.imageInfo.numberOfFrames, 0);
    EXPECT_EQ(object.imageInfo.windowWidth, 0.0f);
    EXPECT_EQ(object.imageInfo.firstFrameInfo.rescaleSlope, 0.0f);
    EXPECT_EQ(object.imageInfo.firstFrameInfo.imageOrientation[5], 0.0);
    EXPECT_FALSE(object.imageInfo.hasPositionAndOrientation);

    EXPECT_EQ(object.series->id, -1);
    EXPECT_EQ(object.series->uploaded, 0);
    EXPECT_EQ(object.series->study->id, -1);
    EXPECT_EQ(object.series->study->patientRowId, -1);
}

TEST(Records, SharedObjectOwnsItsChain)
{
    const QSharedPointer<DicomObject> object = makeSharedDicomObject(new Series(new Study));
    object->series->study->studyInstanceUid = QStringLiteral("1.2.3");
    EXPECT_EQ(object->series->study->studyInstanceUid, QStringLiteral("1.2.3"));

    // The number becomes the row id and study stays null, so code going from a series to its study
    // has to allow for that.
    const Series byRowId(42);
    EXPECT_EQ(byRowId.id, 42);
    EXPECT_EQ(byRowId.study, nullptr);
}

TEST(Records, LongValuesAreKeptWholeWithoutTheCutSetting)
{
    Study study;
    // Far above the 16 characters at which the next test cuts, so a cut would show.
    const QString fortyCharacters(40, QLatin1Char('7'));
    study.setStudyId(fortyCharacters);
    study.setAccessionNumber(fortyCharacters);
    EXPECT_EQ(study.studyId(), fortyCharacters);
    EXPECT_EQ(study.accessionNumber(), fortyCharacters);
}

TEST(Records, LongAccessionNumberAndStudyIdAreCutWhenTheSiteAsks)
{
    // The checks below are EXPECT ones, which carry on after a failure, so the reset at the end is
    // still reached.
    Study::setCutToStandardLengths(true);
    LogCapture log;

    // One character over the limit: the cut drops just the final Y.
    const QString seventeen = QStringLiteral("ACC-1234567890-XY");
    const QString sixteen = seventeen.left(16);
    Study study;
    study.setAccessionNumber(seventeen);
    EXPECT_EQ(study.accessionNumber(), sixteen);
    // The warning carries the uncut value, so the log still holds what the record lost.
    EXPECT_EQ(log.count(QStringLiteral("[WARN] Main: Accession number has big len (>16). Cut here. accession_number: ")
                        + seventeen),
              1);

    study.setStudyId(seventeen);
    EXPECT_EQ(study.studyId(), sixteen);
    EXPECT_TRUE(
        log.contains(QStringLiteral("[WARN] Main: Study ID has big len (>16). Cut here. studyId: ") + seventeen));

    // Exactly 16 characters is within the limit and must add no warning; the log already holds the
    // earlier ones, so its size is compared.
    const int linesBefore = log.lines().size();
    study.setAccessionNumber(sixteen);
    study.setStudyId(sixteen);
    EXPECT_EQ(study.accessionNumber(), sixteen);
    EXPECT_EQ(study.studyId(), sixteen);
    EXPECT_EQ(log.lines().size(), linesBefore);
    Study::setCutToStandardLengths(false);
}
