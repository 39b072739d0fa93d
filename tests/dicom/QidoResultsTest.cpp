/*
 * The tests follow a DICOMweb search from its query to its answer, without a server or a database.
 * Query parameters become attribute maps for studies, series, instances and workitems, and the
 * requested field names become tags. Records built in memory are then turned, with those tags and
 * a base URL, into result datasets, which are read back directly and as JSON or XML. The records
 * form a chain from instance to series to study, and results of a lower level draw on the levels
 * above it.
 */
#include "dicom/datasets/DcmTagConversion.h"
#include "dicom/web/DicomWebUrls.h"
#include "dicom/web/IncludeFields.h"
#include "dicom/web/QidoDataset.h"
#include "dicom/web/QueryParameterMaps.h"
#include "dicom/records/StorageDevice.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcitem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Items = QueryParameterMaps::Items;

// The list keeps the order of the pairs and any repeated name, which the tests of precedence and
// of duplicate parameters rely on. The texts are read as Latin-1, so they should stay plain ASCII.
Items qidoResultsTestItems(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    Items result;
    for (const auto& pair : pairs)
        result.append({QLatin1String(pair.first), QLatin1String(pair.second)});
    return result;
}

// Several values come back joined by backslashes. An absent element and an empty one both give an
// empty string, so use holds() to tell them apart. The const_cast is there because DCMTK's find
// methods are not const.
QString qidoResultsTestValueOf(const QidoDataset& result, const DcmTagKey& tag)
{
    OFString text;
    const_cast<DcmDataset&>(result.dataset()).findAndGetOFStringArray(tag, text);
    return QString::fromUtf8(text.c_str());
}

// This is true for an element without a value too. Only the top level of the dataset is searched,
// not the items of its sequences.
bool holds(const QidoDataset& result, const DcmTagKey& tag)
{
    return const_cast<DcmDataset&>(result.dataset()).tagExists(tag);
}

// The name holds letters outside ASCII so that the tests notice a wrong text encoding, and the two
// counts differ so that a mix-up of series and images shows.
std::unique_ptr<Study> study()
{
    auto record = std::make_unique<Study>();
    record->studyInstanceUid = QStringLiteral("1.2.3");
    record->patientName = QStringLiteral("MÜLLER^JÜRGEN");
    record->patientId = QStringLiteral("P1");
    record->studyDescription = QStringLiteral("HEAD");
    record->institutionName = QStringLiteral("GENERAL");
    record->seriesCount = 3;
    record->imagesCount = 120;
    return record;
}

// Each record takes over the one above it: release() gives the study to the series and the series
// to the object, so the caller holds the whole chain through the returned pointer. No file is
// created under the storage root here.
std::unique_ptr<DicomObject> instanceOf(const QString& storageRoot)
{
    auto series = std::make_unique<Series>(study().release());
    series->seriesInstanceUid = QStringLiteral("1.2.3.4");
    auto object = std::make_unique<DicomObject>(series.release());
    object->sopInstanceUid = QStringLiteral("1.2.3.4.5");
    object->sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    object->rows = 512;
    object->storageDevice = std::make_unique<StorageDevice>(1, storageRoot);
    return object;
}

}  // namespace

TEST(QueryParameterMapsTest, WorkitemSearchesKeepDateTimesWholeSplitListsAndReadStatesInEitherSpelling)
{
    using namespace AttributeKey;
    // An empty expected map means that the parameter is ignored.
    struct Case {
        const char* name;
        const char* value;
        AttributeMap expected;
    };
    // A space in a state becomes an underscore, as in IN PROGRESS to IN_PROGRESS, and a comma in a
    // UID list becomes a backslash, DICOM's separator of values. Date ranges, open ones included,
    // pass through unchanged. PatientName gets the worklist's own key here, not the one that study
    // searches use.
    const std::vector<Case> cases{
        {"ProcedureStepState", "IN PROGRESS", {{ProcedureStepState, QStringLiteral("IN_PROGRESS")}}},
        {"00741000", "SCHEDULED", {{ProcedureStepState, QStringLiteral("SCHEDULED")}}},
        {"ScheduledProcedureStepStartDateTime",
         "20240101-20240131",
         {{UpsStartDate, QStringLiteral("20240101-20240131")}}},
        {"ScheduledProcedureStepStartDateTime", "20240101083000-", {{UpsStartDate, QStringLiteral("20240101083000-")}}},
        {"ScheduledProcedureStepModificationDateTime", "20240102", {{UpsModificationDate, QStringLiteral("20240102")}}},
        {"SOPInstanceUID", "1.2.3,1.2.4", {{UpsInstanceUid, QStringLiteral("1.2.3\\1.2.4")}}},
        {"ScheduledHumanPerformersSequence.HumanPerformerName",
         "SMITH*",
         {{HumanPerformerName, QStringLiteral("SMITH*")}}},
        {"PatientName", "DOE^J*", {{WorklistPatientName, QStringLiteral("DOE^J*")}}},
        {"Modality", "CT", {}},
        {"limit", "3", {}},
    };
    // Each parameter is mapped alone and the whole map is compared, so a key set beside the
    // expected one fails the case too.
    for (const Case& c : cases)
        EXPECT_EQ(QueryParameterMaps::upsQueryToMap(qidoResultsTestItems({{c.name, c.value}})), c.expected)
            << c.name << "=" << c.value;

    // Exact names only; the tag digits win over the keyword.
    EXPECT_EQ(
        QueryParameterMaps::upsTransactionUid(qidoResultsTestItems({{"00081195", "2.9"}, {"TransactionUID", "2.8"}})),
        QStringLiteral("2.9"));
    // Neither the lower-case keyword nor the tag with a letter after it is accepted, unlike in
    // parameterMatchesTag, which takes both other letter case and longer names.
    EXPECT_EQ(
        QueryParameterMaps::upsTransactionUid(qidoResultsTestItems({{"transactionuid", "2.8"}, {"00081195x", "2.7"}})),
        QString());
    // AffectedSOPInstanceUID is used when it stands alone. Once SOPInstanceUID is given as well,
    // that one wins, although it comes second in the list.
    EXPECT_EQ(QueryParameterMaps::upsWorkitemUid(qidoResultsTestItems({{"AffectedSOPInstanceUID", "1.5"}})),
              QStringLiteral("1.5"));
    EXPECT_EQ(QueryParameterMaps::upsWorkitemUid(
                  qidoResultsTestItems({{"AffectedSOPInstanceUID", "1.5"}, {"SOPInstanceUID", "1.6"}})),
              QStringLiteral("1.6"));
}

TEST(QueryParameterMapsTest, ParametersNameAttributesByKeywordOrTagPrefix)
{
    EXPECT_TRUE(QueryParameterMaps::parameterMatchesTag(0x0010, 0x0010, QStringLiteral("patientname")));
    EXPECT_TRUE(QueryParameterMaps::parameterMatchesTag(0x0010, 0x0020, QStringLiteral("00100020")));
    // The name only has to begin with the keyword: PatientIDIssuer starts with PatientID and so
    // matches (0010,0020).
    EXPECT_TRUE(QueryParameterMaps::parameterMatchesTag(0x0010, 0x0020, QStringLiteral("PatientIDIssuer")));
    EXPECT_FALSE(QueryParameterMaps::parameterMatchesTag(0x0010, 0x0020, QStringLiteral("PatientName")));

    // StudyDate is given twice and the later value, 20210101, replaces the first. The bar in CT|MR
    // becomes a backslash, while StudyDescription and limit are dropped from the map.
    const AttributeMap studies
        = QueryParameterMaps::studyQueryToMap(qidoResultsTestItems({{"PatientName", "Doe*"},
                                                                    {"00100020", "123"},
                                                                    {"ModalitiesInStudy", "CT|MR"},
                                                                    {"StudyDescription", "X"},
                                                                    {"StudyDate", "20200101"},
                                                                    {"StudyDate", "20210101"},
                                                                    {"limit", "3"}}));
    EXPECT_EQ(studies,
              (AttributeMap{{AttributeKey::PatientId, QStringLiteral("123")},
                            {AttributeKey::PatientName, QStringLiteral("Doe*")},
                            {AttributeKey::StudyDate, QStringLiteral("20210101")},
                            {AttributeKey::ModalitiesInStudy, QStringLiteral("CT\\MR")}}));

    // A sequence attribute is named by a path with a dot, in keywords or in tag digits. The bare
    // sequence name that follows sets nothing: RP1 stays and RP2 is not taken over. PatientName is
    // no key of a series search.
    const AttributeMap series = QueryParameterMaps::seriesQueryToMap(
        qidoResultsTestItems({{"RequestAttributesSequence.RequestedProcedureID", "RP1"},
                              {"RequestAttributesSequence", "RP2"},
                              {"00400275.00400009", "SPS1"},
                              {"Modality", "CT"},
                              {"PatientName", "X"}}));
    EXPECT_EQ(series,
              (AttributeMap{{AttributeKey::Modality, QStringLiteral("CT")},
                            {AttributeKey::ScheduledProcedureStepId, QStringLiteral("SPS1")},
                            {AttributeKey::RequestedProcedureId, QStringLiteral("RP1")}}));

    // Keywords and tag digits can be mixed in one query. Modality, accepted for series above, is
    // left out at the instance level.
    const AttributeMap instances = QueryParameterMaps::instanceQueryToMap(qidoResultsTestItems(
        {{"SOPInstanceUID", "1.2"}, {"00080016", "1.3"}, {"InstanceNumber", "4"}, {"Modality", "CT"}}));
    EXPECT_EQ(instances,
              (AttributeMap{{AttributeKey::SopInstanceUid, QStringLiteral("1.2")},
                            {AttributeKey::SopClassUid, QStringLiteral("1.3")},
                            {AttributeKey::InstanceNumber, QStringLiteral("4")}}));
}

TEST(IncludeFieldsTest, NamesBecomeTagsAndAllStandsForTheIndexedAttributes)
{
    // The tags come back in the order of the names, whichever way each one was written.
    EXPECT_EQ(IncludeFields::resolve({QStringLiteral("PatientAge"), QStringLiteral("00100020")}),
              (QVector<AttributeTag>{{0x0010, 0x1010}, {0x0010, 0x0020}}));
    // A comma inside one name is not split. The whole text counts as a single name that can't be
    // resolved, so a caller must pass the fields one by one.
    EXPECT_EQ(IncludeFields::resolve({QStringLiteral("PatientAge,PatientSex")}),
              QVector<AttributeTag>{IncludeFields::unknownTag});
    // The g is no hexadecimal digit, so the text is not read as a tag. Lower-case digits are fine,
    // as the next check shows.
    EXPECT_EQ(IncludeFields::parseTagKeyword(QStringLiteral("0010002g")), IncludeFields::unknownTag);
    EXPECT_EQ(IncludeFields::parseTagKeyword(QStringLiteral("0040a370")), (AttributeTag{0x0040, 0xA370}));
    // Of a path, the last part decides: the result is the tag of the step ID, not that of the
    // sequence around it.
    EXPECT_EQ(IncludeFields::parseTagKeyword(QStringLiteral("RequestAttributesSequence.ScheduledProcedureStepID")),
              (AttributeTag{0x0040, 0x0009}));
    // With "all" in the list the result is exactly allTags(), and PatientID does not appear a
    // second time. The size of 31 has to be changed here whenever that list grows or shrinks.
    const QVector<AttributeTag> all = IncludeFields::resolve({QStringLiteral("PatientID"), QStringLiteral("all")});
    EXPECT_EQ(all.size(), 31);
    EXPECT_EQ(all, IncludeFields::allTags());
}

TEST(DicomWebUrlsTest, UrlsNestBelowTheBaseUrl)
{
    const QString base = QStringLiteral("http://10.0.0.5:8010");
    EXPECT_EQ(DicomWebUrls::resourceUrl(base, QStringLiteral("1.2.3")), base + QStringLiteral("/studies/1.2.3"));
    EXPECT_EQ(DicomWebUrls::resourceUrl(base, QStringLiteral("1.2.3"), QStringLiteral("4"), QStringLiteral("5")),
              base + QStringLiteral("/studies/1.2.3/series/4/instances/5"));
    // An instance can't be addressed without its series, so the URL stops at the study and the
    // instance UID is dropped. Without a study there is no URL at all.
    EXPECT_EQ(DicomWebUrls::resourceUrl(base, QStringLiteral("1.2.3"), QString(), QStringLiteral("5")),
              base + QStringLiteral("/studies/1.2.3"));
    EXPECT_TRUE(DicomWebUrls::resourceUrl(base, QString(), QStringLiteral("4")).isEmpty());
    // The tag is written as eight lower-case hexadecimal digits, group first: (7FE0,0010) gives
    // 7fe00010.
    EXPECT_EQ(DicomWebUrls::bulkDataUri(base, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                        attributeTag(DCM_PixelData)),
              base + QStringLiteral("/studies/1/series/2/instances/3/bulk/7fe00010"));
    // Unlike resourceUrl, which shortens the path, a missing series here gives an empty URI.
    EXPECT_TRUE(DicomWebUrls::bulkDataUri(base, QStringLiteral("1"), QString(), QStringLiteral("3"),
                                          attributeTag(DCM_PixelData))
                    .isEmpty());
}

TEST(QidoDatasetTest, StudyResultsCarryTheirCountsUrlAndRequestedFields)
{
    const QString base = QStringLiteral("http://host:8010");
    // The three requested fields are one the study knows, one that belongs to series, and a name
    // that could not be resolved. The result must be built in spite of the last two.
    const QidoDataset result = QidoDataset::ofStudy(
        *study(), base, {attributeTag(DCM_StudyDescription), attributeTag(DCM_Modality), IncludeFields::unknownTag});
    EXPECT_EQ(qidoResultsTestValueOf(result, DCM_NumberOfStudyRelatedSeries), QStringLiteral("3"));
    EXPECT_EQ(qidoResultsTestValueOf(result, DCM_NumberOfStudyRelatedInstances), QStringLiteral("120"));
    EXPECT_EQ(qidoResultsTestValueOf(result, DCM_RetrieveURL), base + QStringLiteral("/studies/1.2.3"));
    EXPECT_EQ(qidoResultsTestValueOf(result, DCM_PatientName), QStringLiteral("MÜLLER^JÜRGEN"));
    EXPECT_EQ(qidoResultsTestValueOf(result, DCM_StudyDescription), QStringLiteral("HEAD"));
    // Asked for but not known at the study level: present and empty.
    EXPECT_TRUE(holds(result, DCM_Modality));
    EXPECT_TRUE(qidoResultsTestValueOf(result, DCM_Modality).isEmpty());
    // No character set is added by the dataset itself, although the patient name holds letters
    // outside ASCII.
    EXPECT_FALSE(holds(result, DCM_SpecificCharacterSet));
    EXPECT_FALSE(holds(result, DCM_SeriesInstanceUID));

    // DICOM JSON: PN as an object with Alphabetic, counts as numbers, empty elements without Value.
    EXPECT_EQ(QidoDataset::jsonArray({}), QByteArray("[]"));
    std::vector<QidoDataset> results;
    results.push_back(QidoDataset::ofStudy(*study(), base, {attributeTag(DCM_Modality)}));
    const QJsonObject first = QJsonDocument::fromJson(QidoDataset::jsonArray(results)).array().at(0).toObject();
    EXPECT_EQ(first[QStringLiteral("00100010")][QStringLiteral("vr")].toString(), QStringLiteral("PN"));
    EXPECT_EQ(first[QStringLiteral("00100010")][QStringLiteral("Value")][0][QStringLiteral("Alphabetic")].toString(),
              QStringLiteral("MÜLLER^JÜRGEN"));
    // (0020,1206) is the number of series in the study. Qt's isDouble() is true for any JSON
    // number, so this fails if the count is written as a string.
    EXPECT_TRUE(first[QStringLiteral("00201206")][QStringLiteral("Value")][0].isDouble());
    EXPECT_FALSE(first[QStringLiteral("00080060")].toObject().contains(QStringLiteral("Value")));
}

TEST(QidoDatasetTest, SeriesResultsHoldTheirRequestAttributesAndStudyFields)
{
    auto series = std::make_unique<Series>(study().release());
    series->seriesInstanceUid = QStringLiteral("1.2.3.4");
    series->modality = QStringLiteral("CT");
    series->scheduledProcedureStepId = QStringLiteral("SPS1");
    series->requestedProcedureId = QStringLiteral("RP1");
    series->imagesCount = 7;
    // InstitutionName is a field of the study, reached through the series. Rows belongs to
    // instances, so it is present without a value.
    const QidoDataset result = QidoDataset::ofSeries(*series, QStringLiteral("http://h"),
                                                     {attributeTag(DCM_InstitutionName), attributeTag(DCM_Rows)});
    EXPECT_EQ(qidoResultsTestValueOf(result, DCM_RetrieveURL), QStringLiteral("http://h/studies/1.2.3/series/1.2.3.4"));
    EXPECT_EQ(qidoResultsTestValueOf(result, DCM_StudyInstanceUID), QStringLiteral("1.2.3"));
    EXPECT_EQ(qidoResultsTestValueOf(result, DCM_NumberOfSeriesRelatedInstances), QStringLiteral("7"));
    EXPECT_EQ(qidoResultsTestValueOf(result, DCM_InstitutionName), QStringLiteral("GENERAL"));
    EXPECT_TRUE(holds(result, DCM_Rows));
    // The item stays the property of the dataset and must not be deleted.
    DcmItem* item = nullptr;
    // ASSERT stops the test if the sequence or its first item is missing, as the null item would
    // be dereferenced below.
    ASSERT_TRUE(const_cast<DcmDataset&>(result.dataset())
                    .findAndGetSequenceItem(DCM_RequestAttributesSequence, item, 0)
                    .good());
    OFString text;
    item->findAndGetOFString(DCM_ScheduledProcedureStepID, text);
    EXPECT_EQ(text, "SPS1");
    item->findAndGetOFString(DCM_RequestedProcedureID, text);
    EXPECT_EQ(text, "RP1");
}

TEST(QidoDatasetTest, InstanceResultsTellWhetherTheFileIsThere)
{
    // The directory starts empty, so the record names a file that does not exist yet.
    QTemporaryDir storage;
    const std::unique_ptr<DicomObject> object = instanceOf(storage.path());
    const QidoDataset missing
        = QidoDataset::ofInstance(*object, QStringLiteral("http://h"), {attributeTag(DCM_StudyDescription)});
    EXPECT_EQ(qidoResultsTestValueOf(missing, DCM_InstanceAvailability), QStringLiteral("UNAVAILABLE"));
    // The description comes from two levels up, through the object's series and its study.
    EXPECT_EQ(qidoResultsTestValueOf(missing, DCM_StudyDescription), QStringLiteral("HEAD"));
    EXPECT_EQ(qidoResultsTestValueOf(missing, DCM_Rows), QStringLiteral("512"));
    EXPECT_EQ(qidoResultsTestValueOf(missing, DCM_RetrieveURL),
              QStringLiteral("http://h/studies/1.2.3/series/1.2.3.4/instances/1.2.3.4.5"));
    EXPECT_EQ(qidoResultsTestValueOf(missing, DCM_StudyInstanceUID), QStringLiteral("1.2.3"));

    // The file may lie in subdirectories of the storage root, and opening a file for writing does
    // not create them.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(object->filePath()).path()));
    QFile file(object->filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file stays empty: being there is enough for ONLINE, and its content need not be a valid
    // DICOM object.
    file.close();
    const QidoDataset present = QidoDataset::ofInstance(*object, QStringLiteral("http://h"), {});
    EXPECT_EQ(qidoResultsTestValueOf(present, DCM_InstanceAvailability), QStringLiteral("ONLINE"));
    // The XML begins directly with its root element, without an XML declaration before it.
    EXPECT_TRUE(present.toXml().startsWith("<NativeDicomModel"));
}
