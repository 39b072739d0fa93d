/*
 * Checks how DICOM data sets become flat attribute maps and how those maps become study, series
 * and object records. The tests fill a data set in memory, map it with the function for its kind,
 * and compare single keys or the whole map, so that a key too many is noticed as well. For
 * records, one map feeds three steps in a fixed order: the study is made first and handed to the
 * series, which is handed to the object. Further tests cover nested sequences, character sets,
 * malformed dates and query levels.
 */
#include "dicom/datasets/DatasetToAttributeMap.h"
#include "dicom/records/RecordsFromAttributeMap.h"
#include "support/LogCapture.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDate>
#include <QTime>

#include <gtest/gtest.h>

namespace {

using namespace AttributeKey;

// The same map serves all three records. Each record takes over the one above it, so the study is
// reached through object->series->study and lives as long as the object.
std::unique_ptr<DicomObject> recordOf(DcmDataset& dataset)
{
    const AttributeMap map = datasetToRecordMap(&dataset);
    return dicomObjectFromMap(map, seriesFromKeyMap(map, studyFromKeyMap(map)));
}

// The position -2 makes DCMTK append a new item, creating the sequence if needed, so a second call
// adds a second item instead of finding the first. The item belongs to `parent` and must not be
// deleted. It stays null if the call fails, which is reported but does not stop the test.
DcmItem* newItem(DcmItem& parent, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    EXPECT_TRUE(parent.findOrCreateSequenceItem(sequence, item, -2).good());
    return item;
}

}  // namespace

TEST(DatasetMapping, ImagesGiveStudySeriesAndObjectRecords)
{
    struct Case {
        std::unique_ptr<DcmDataset> dataset;
        const char* sopClassUid;
        const char* modality;
        int rows;
        int columns;
        int frames;
    };
    // The MR image is 32 by 48, so rows and columns that were swapped would be noticed; the other
    // two are square. Zero frames means that the attribute is absent.
    Case cases[] = {
        {TestDatasets::ct(), UID_CTImageStorage, "CT", 64, 64, 0},
        {TestDatasets::mr(), UID_MRImageStorage, "MR", 32, 48, 0},
        {TestDatasets::multiFrame(), UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage, "OT", 16, 16, 3},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.modality);
        const AttributeMap map = datasetToRecordMap(c.dataset.get());
        EXPECT_EQ(map.value(Modality).toString(), QLatin1String(c.modality));
        EXPECT_EQ(map.value(Rows), QVariant(c.rows));
        // An absent frame count gives no key at all, while the record made from the same map reads
        // 0 further down.
        EXPECT_EQ(map.contains(NumberOfFrames), c.frames > 0);
        EXPECT_EQ(map.value(SpsStatus).toString(), QStringLiteral("SCHEDULED"));
        // The map for records also carries worklist keys, so the patient ID appears here under its
        // worklist key as well as in the study below.
        EXPECT_EQ(map.value(WorklistPatientId).toString(), QStringLiteral("PID0001"));
        EXPECT_FALSE(map.contains(TransferSyntaxUid));

        const std::unique_ptr<DicomObject> object = recordOf(*c.dataset);
        EXPECT_EQ(object->sopClassUid, QLatin1String(c.sopClassUid));
        EXPECT_EQ(object->instanceNumber, QStringLiteral("7"));
        EXPECT_EQ(object->contentDate, QStringLiteral("20240102"));
        EXPECT_EQ(object->contentTime, QStringLiteral("101512"));
        EXPECT_EQ(object->rows, c.rows);
        EXPECT_EQ(object->columns, c.columns);
        EXPECT_EQ(object->bitsAllocated, 16);
        EXPECT_EQ(object->numberOfFrames, c.frames);
        EXPECT_EQ(object->series->modality, QLatin1String(c.modality));
        EXPECT_EQ(object->series->seriesInstanceUid, QStringLiteral("1.2.826.0.1.3680043.2.1125.9.3.1"));
        EXPECT_EQ(object->series->seriesNumber, QStringLiteral("3"));
        const Study& study = *object->series->study;
        EXPECT_EQ(study.patientId, QStringLiteral("PID0001"));
        EXPECT_EQ(study.patientName, QStringLiteral("Probe^Alice"));
        EXPECT_EQ(study.patientSex, QStringLiteral("F"));
        EXPECT_EQ(study.patientBirthDate, QStringLiteral("19700101"));
        EXPECT_EQ(study.studyInstanceUid, QStringLiteral("1.2.826.0.1.3680043.2.1125.9.2.1"));
        EXPECT_EQ(study.studyDate, QStringLiteral("20240102"));
        EXPECT_EQ(study.studyTime, QStringLiteral("101500"));
        EXPECT_EQ(study.studyDescription, QStringLiteral("Head"));
        EXPECT_EQ(study.accessionNumber(), QStringLiteral("ACC42"));
        EXPECT_EQ(study.studyId(), QStringLiteral("S1"));
        // The modality of an image goes to its series and is not gathered into the study's list.
        EXPECT_TRUE(study.modalitiesInStudy.isEmpty());

        // The path needs a storage device, which the mapping does not supply. The date 20240102
        // turns into the folders 2024/01/02, and the file name is the modality, a dot and the SOP
        // instance UID.
        object->storageDevice = std::make_unique<StorageDevice>(1, QStringLiteral("/store"));
        EXPECT_EQ(object->filePath(),
                  QStringLiteral("/store/2024/01/02/P/PID0001/1.2.826.0.1.3680043.2.1125.9.2.1/")
                      + QLatin1String(c.modality) + QLatin1Char('.') + object->sopInstanceUid);
    }
}

TEST(DatasetMapping, AbsentOrEmptyAttributesGiveNoKey)
{
    DcmDataset dataset;
    // An element without a value and one made of spaces must both be left out, like one that is
    // missing. The two modalities stay one string with their backslash, and comparing the whole
    // map shows that no other key slipped in.
    dataset.insertEmptyElement(DCM_PatientName);
    dataset.putAndInsertString(DCM_PatientSex, "  ");
    dataset.putAndInsertString(DCM_ModalitiesInStudy, "CT\\MR");
    const AttributeMap study = studyDatasetToMap(&dataset);
    EXPECT_EQ(study, (AttributeMap{{ModalitiesInStudy, QStringLiteral("CT\\MR")}}));

    const std::unique_ptr<DicomObject> object = recordOf(dataset);
    // Without a key the record falls back to its defaults: the text "0" for the instance number, 0
    // for the rows and an empty name.
    EXPECT_EQ(object->instanceNumber, QStringLiteral("0"));
    EXPECT_EQ(object->rows, 0);
    EXPECT_TRUE(object->series->study->patientName.isEmpty());
}

TEST(DatasetMapping, NamesAreDecodedWithTheCharacterSet)
{
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    // In ISO_IR 100 the byte FC is u with diaeresis, which is C3 BC in UTF-8. A hexadecimal escape
    // runs on over hexadecimal digits, so a letter from a to f straight after it would need a
    // split literal.
    dataset.putAndInsertString(DCM_PatientName, "M\xfcller^J\xfcrgen");
    EXPECT_EQ(studyDatasetToMap(&dataset).value(PatientName).toString(),
              QString::fromUtf8("M\xc3\xbcller^J\xc3\xbcrgen"));
    EXPECT_EQ(mwlDatasetToMap(&dataset).value(WorklistPatientName).toString(),
              QString::fromUtf8("M\xc3\xbcller^J\xc3\xbcrgen"));
}

TEST(DatasetMapping, RequestAttributesAreFoundAnywhereInside)
{
    DcmDataset dataset;
    DcmItem* request = newItem(dataset, DCM_RequestAttributesSequence);
    // The step ID sits two sequences down and the procedure ID one down, yet both must come out as
    // keys of the one flat map.
    DcmItem* nested = newItem(*request, DCM_ScheduledProtocolCodeSequence);
    nested->putAndInsertString(DCM_ScheduledProcedureStepID, "SPS7");
    request->putAndInsertString(DCM_RequestedProcedureID, "RP-0123456789-ABCDE");
    const AttributeMap map = seriesDatasetToMap(&dataset);
    EXPECT_EQ(map.value(ScheduledProcedureStepId).toString(), QStringLiteral("SPS7"));

    const std::unique_ptr<Series> series = seriesFromKeyMap(map, std::make_unique<Study>());
    // The 19 characters put in come out as the first 16, the longest value an SH element may have.
    EXPECT_EQ(series->requestedProcedureId, QStringLiteral("RP-0123456789-AB"));
    EXPECT_EQ(series->scheduledProcedureStepId, QStringLiteral("SPS7"));
}

TEST(DatasetMapping, WorklistStepNeedsExactlyOneItem)
{
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_PatientID, "P1");
    DcmItem* step = newItem(dataset, DCM_ScheduledProcedureStepSequence);
    step->putAndInsertString(DCM_Modality, "MR");
    step->putAndInsertString(DCM_ScheduledStationAETitle, "SCANNER1");
    step->putAndInsertString(DCM_ScheduledProcedureStepStartDate, "20240315");

    // The status was not put into the data set: the mapping itself adds SCHEDULED.
    const AttributeMap one = mwlDatasetToMap(&dataset);
    const AttributeMap expected{{WorklistPatientId, QStringLiteral("P1")},
                                {SpsModality, QStringLiteral("MR")},
                                {ScheduledStationAeTitle, QStringLiteral("SCANNER1")},
                                {SpsStartDate, QStringLiteral("20240315")},
                                {SpsStatus, QStringLiteral("SCHEDULED")}};
    EXPECT_EQ(one, expected);

    // With two items it is unclear which step is meant, so every key taken from the step
    // disappears, even those with a value in just one item. The patient ID and the added status
    // remain.
    newItem(dataset, DCM_ScheduledProcedureStepSequence)->putAndInsertString(DCM_Modality, "CT");
    const AttributeMap two = mwlDatasetToMap(&dataset);
    EXPECT_EQ(two, (AttributeMap{{WorklistPatientId, QStringLiteral("P1")}, {SpsStatus, QStringLiteral("SCHEDULED")}}));
}

TEST(DatasetMapping, WorkitemDateTimesStayWholeAtTheTopLevelAndAreSplitInsideTheirItems)
{
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_ProcedureStepState, "IN PROGRESS");
    dataset.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.9");
    // This value stays in the data set for both halves of the test, so the second map shows that
    // the performed item's date-time takes its place under the same key.
    dataset.putAndInsertString(DCM_ScheduledProcedureStepStartDateTime, "20230101120000");
    newItem(dataset, DCM_ScheduledHumanPerformersSequence)->putAndInsertString(DCM_HumanPerformerName, "Planned^Pia");
    DcmItem* request = newItem(dataset, DCM_ReferencedRequestSequence);
    request->putAndInsertString(DCM_AccessionNumber, "A7");
    request->putAndInsertString(DCM_StudyInstanceUID, "1.2.3");
    newItem(*request, DCM_RequestedProcedureCodeSequence)->putAndInsertString(DCM_CodingSchemeVersion, "v2");

    const AttributeMap topLevelOnly = upsDatasetToMap(&dataset);
    // A search compares the scheduled start's date and time together: it stays one date-time.
    EXPECT_EQ(topLevelOnly.value(UpsStartDate).toString(), QStringLiteral("20230101120000"));
    // While the start stays whole, a separate time key would state the same time twice.
    EXPECT_FALSE(topLevelOnly.contains(UpsStartTime));
    EXPECT_EQ(topLevelOnly.value(HumanPerformerName).toString(), QStringLiteral("Planned^Pia"));
    EXPECT_EQ(topLevelOnly.value(WorklistAccessionNumber).toString(), QStringLiteral("A7"));
    EXPECT_EQ(topLevelOnly.value(StudyInstanceUid).toString(), QStringLiteral("1.2.3"));
    EXPECT_EQ(topLevelOnly.value(RequestedProcedureCodingSchemeVersion).toString(), QStringLiteral("v2"));
    EXPECT_EQ(topLevelOnly.value(ProcedureStepState).toString(), QStringLiteral("IN PROGRESS"));
    EXPECT_EQ(topLevelOnly.value(UpsInstanceUid).toString(), QStringLiteral("1.2.3.9"));

    DcmItem* performed = newItem(dataset, DCM_UnifiedProcedureStepPerformedProcedureSequence);
    performed->putAndInsertString(DCM_ScheduledProcedureStepStartDateTime, "20240315083000");
    // The month is not a number, so this value can be split but not read as a date.
    performed->putAndInsertString(DCM_ScheduledProcedureStepModificationDateTime, "2024xx15");
    newItem(*performed, DCM_ActualHumanPerformersSequence)->putAndInsertString(DCM_HumanPerformerName, "Actual^Ada");
    newItem(dataset, DCM_ProcedureStepProgressInformationSequence)
        ->putAndInsertString(DCM_ProcedureStepCancellationDateTime, "20240316174501");

    const AttributeMap map = upsDatasetToMap(&dataset);
    // The value is now a date and no longer text: 20240315083000 from the performed item gives 15
    // March 2024 and 08:30:00, not the 2023 start of the top level.
    EXPECT_EQ(map.value(UpsStartDate), QVariant(QDate(2024, 3, 15)));
    EXPECT_EQ(map.value(UpsStartTime), QVariant(QTime(8, 30, 0)));
    // The key must be present with a null date. Without this check a missing key would pass the
    // next two lines too, since an absent value also converts to a null date and time.
    ASSERT_TRUE(map.contains(UpsModificationDate));
    EXPECT_TRUE(map.value(UpsModificationDate).toDate().isNull());
    EXPECT_TRUE(map.value(UpsModificationTime).toTime().isNull());
    EXPECT_EQ(map.value(UpsFinishDate), QVariant(QDate(2024, 3, 16)));
    EXPECT_EQ(map.value(UpsFinishTime), QVariant(QTime(17, 45, 1)));
    // The performer who did the work replaces the planned one, although the planned name is still
    // in the data set.
    EXPECT_EQ(map.value(HumanPerformerName).toString(), QStringLiteral("Actual^Ada"));
}

TEST(DatasetMapping, QueryRetrieveLevels)
{
    // The match is exact: lower case and a longer word starting like a level both give 4, as any
    // other text would.
    const std::pair<const char*, int> cases[]
        = {{"PATIENT", 0}, {"STUDY", 1}, {"SERIES", 2}, {"IMAGE", 3}, {"study", 4}, {"STUDIES", 4}};
    for (const auto& [text, level] : cases) {
        DcmDataset dataset;
        dataset.putAndInsertString(DCM_QueryRetrieveLevel, text);
        EXPECT_EQ(queryRetrieveLevel(&dataset), level) << text;
    }
    LogCapture log;
    DcmDataset absent;
    // A missing level is an ordinary case and must not be logged, unlike a level that is present,
    // which leaves a trace line below.
    EXPECT_EQ(queryRetrieveLevel(&absent), QueryRetrieveLevel::Unknown);
    EXPECT_EQ(log.count(QStringLiteral("QueryRetrieveLevel")), 0) << log.lines().join(QLatin1Char('\n')).toStdString();
    DcmDataset series;
    series.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    // The result is ignored, as this call is made just for the line it logs.
    queryRetrieveLevel(&series);
    EXPECT_TRUE(log.contains(QStringLiteral("[TRACE] DICOMCore Module:  QueryRetrieveLevel is SERIES")));
}
