/*
 * Checks end to end how the store service answers DICOM C-FIND queries, with a real network
 * association and a real database for each SQL dialect. The fixture prepares the database, starts
 * the service on a free port, and fills the index by sending generated images with storescu.
 * Queries then go out through findscu, or through TestScu where a command line cannot carry the
 * key, and the tests compare statuses, error comments and returned attributes. Nearly all
 * expectations rest on the same three small studies, so a change to that data moves the expected
 * sets and counts in many tests. The last suite repeats the set-up on servers of its own, because
 * it stops the database.
 */
#include "DcmtkTool.h"
#include "FindscuRun.h"
#include "OnOwnServers.h"
#include "StoreServiceSetup.h"
#include "TestScu.h"

#include "dicom/records/AETitle.h"
#include "support/FreePort.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The service answers as PACS_TEST, the called title, and both storescu and findscu call in as
// FINDER. SetUp gives the same two titles to the database preparation, so they have to agree in
// all these places.
const QString cFindTestOwnTitle = QStringLiteral("PACS_TEST");
const QString cFindTestPeerTitle = QStringLiteral("FINDER");

// One object sent to the server.
struct StoredObject {
    // The tests fill these fields by position, so a new field belongs at the end with a default;
    // inserting one earlier would shift values silently, since all of them are plain strings. The
    // pointers are not owned, and the tests pass string literals or constants that outlive the
    // call.
    const char* patientId;
    const char* patientName;
    const char* studyUid;
    const char* studyDate;
    const char* seriesUid;
    const char* modality;
    const char* sopClassUid;
    const char* seriesNumber;
    const char* sopInstanceUid;
    const char* instanceNumber;
    const char* studyTime = nullptr;  // nullptr: the test image's
    const char* referringPhysician = nullptr;  // nullptr: none
    const char* characterSet = nullptr;  // nullptr: none
};

// The store service on a test database of either server, with one storage and the peer FINDER
// allowed to store and find.
class CFindTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The order is fixed: the database has to be prepared before the peers are reloaded, and the
    // service is given both the port and the peers when it is built. A fatal failure in the
    // preparation ends SetUp here, so no service is started on a half-made database.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(prepareServiceDatabase(db, GetParam(), servers(), dir, cFindTestOwnTitle,
                                                       cFindTestPeerTitle, AERights::Find | AERights::Store));
        peers.reload();
        port = freeTcpPort();
        service = std::make_unique<RunningStoreService>(port, peers);
        // Stops at once when the service could not open its port, instead of letting each query
        // fail later with a less telling message.
        ASSERT_TRUE(service->listening());
    }

    // Virtual so that a derived fixture can run the same SetUp against other servers than the
    // shared ones.
    virtual const TestServices& servers() const { return TestServices::shared(); }

    // Sends the objects with storescu on one association.
    void connectStudyRoot(TestScu& scu) const
    {
        // Proposes a single presentation context, Study Root FIND in explicit little endian, so
        // the association can carry no other kind of query. The assertion leaves only this
        // function, which is why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(
            scu.connect(port, cFindTestPeerTitle, cFindTestOwnTitle,
                        {{UID_FINDStudyRootQueryRetrieveInformationModel, {UID_LittleEndianExplicitTransferSyntax}}})
                .good());
    }

    // Builds a test image for each object, overwrites the attributes the queries look at, saves it
    // in the temporary directory and hands all the paths to one storescu call. Attributes not set
    // here keep what the test image brings.
    void store(const std::vector<StoredObject>& objects) const
    {
        QStringList arguments{QStringLiteral("-aet"), cFindTestPeerTitle,          QStringLiteral("-aec"),
                              cFindTestOwnTitle,      QStringLiteral("127.0.0.1"), QString::number(port)};
        for (const StoredObject& object : objects) {
            const auto dataset = TestDatasets::image({object.sopClassUid, object.modality}, object.sopInstanceUid);
            dataset->putAndInsertString(DCM_PatientID, object.patientId);
            dataset->putAndInsertString(DCM_PatientName, object.patientName);
            dataset->putAndInsertString(DCM_StudyInstanceUID, object.studyUid);
            dataset->putAndInsertString(DCM_StudyDate, object.studyDate);
            // The accession number is derived from the patient, so P1 gets AP1 and all studies of
            // one patient share it. The temporary QByteArray lives until the call ends, long
            // enough for the value to be copied.
            dataset->putAndInsertString(DCM_AccessionNumber, (QByteArray("A") + object.patientId).constData());
            dataset->putAndInsertString(DCM_InstitutionName, "GENERAL");
            dataset->putAndInsertString(DCM_SeriesInstanceUID, object.seriesUid);
            dataset->putAndInsertString(DCM_SeriesNumber, object.seriesNumber);
            dataset->putAndInsertString(DCM_InstanceNumber, object.instanceNumber);
            // An optional field left null is not written at all, which differs from writing an
            // empty value.
            if (object.studyTime)
                dataset->putAndInsertString(DCM_StudyTime, object.studyTime);
            if (object.referringPhysician)
                dataset->putAndInsertString(DCM_ReferringPhysicianName, object.referringPhysician);
            if (object.characterSet)
                dataset->putAndInsertString(DCM_SpecificCharacterSet, object.characterSet);
            // The SOP Instance UID names the file, so two objects with the same UID in one call
            // would overwrite each other and be sent as the same file twice.
            const QString path = dir.filePath(QString::fromLatin1(object.sopInstanceUid) + QStringLiteral(".dcm"));
            ASSERT_TRUE(TestDatasets::save(*dataset, path));
            arguments << path;
        }
        // The options and the address come first in the arguments and the files after them, as
        // storescu expects.
        const ToolResult result = runTool(QStringLiteral("storescu"), arguments);
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
        // A successful exit shows that the objects were accepted, and this shows that they are in
        // the index too. It counts the whole table against this one call, so a test may call store
        // only once and on an empty index.
        ASSERT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")).toInt(), int(objects.size()));
    }

    // Studies 1.2.1 (P1, DOE^JOHN, 20240105: CT series 1.2.1.1 with two objects, MR series 1.2.1.2
    // with one), 1.2.2 (P2, DOE^JANE, 20240210: one CT object) and 1.2.3 (P3, ROE^RICHARD, 20231231:
    // one US object).
    void indexThreeStudies() const { store(threeStudies()); }

    // Returned by value so that a test can append objects or change fields before storing them,
    // without touching the data of other tests.
    static std::vector<StoredObject> threeStudies()
    {
        const char* ct = UID_CTImageStorage;
        return {
            {"P1", "DOE^JOHN", "1.2.1", "20240105", "1.2.1.1", "CT", ct, "1", "1.2.1.1.1", "1"},
            {"P1", "DOE^JOHN", "1.2.1", "20240105", "1.2.1.1", "CT", ct, "1", "1.2.1.1.2", "2"},
            {"P1", "DOE^JOHN", "1.2.1", "20240105", "1.2.1.2", "MR", UID_MRImageStorage, "2", "1.2.1.2.1", "1"},
            {"P2", "DOE^JANE", "1.2.2", "20240210", "1.2.2.1", "CT", ct, "1", "1.2.2.1.1", "1"},
            {"P3", "ROE^RICHARD", "1.2.3", "20231231", "1.2.3.1", "US", UID_UltrasoundImageStorage, "1", "1.2.3.1.1",
             "1"},
        };
    }

    // The Study Instance UIDs answered at the study level for one more key, after a successful end.
    QSet<QString> studiesMatching(const QString& key) const
    {
        // Asks for the UID as an empty return key and adds the caller's key as the one condition.
        // The checks below are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        const FindAnswer answer
            = find({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID"), key});
        EXPECT_TRUE(answer.finalStatusIs("Success")) << key.toStdString() << answer.tool.output.toStdString();
        // The set folds repeated UIDs into one, so equal sizes show that no study was answered
        // twice. Two responses for 1.2.1 would give 2 against 1.
        EXPECT_EQ(answer.responses.size(), size_t(answer.values(DCM_StudyInstanceUID).size())) << key.toStdString();
        return answer.values(DCM_StudyInstanceUID);
    }

    // Queries in the Study Root model (-S) unless the caller's options already hold -P for Patient
    // Root, as the two exclude each other.
    FindAnswer find(const QStringList& keys, QStringList options = {}) const
    {
        if (!options.contains(QStringLiteral("-P")))
            options << QStringLiteral("-S");
        return runFindscu(cFindTestPeerTitle, cFindTestOwnTitle, port, options, keys);
    }

    // Members are destroyed in reverse order, so the service goes before the peers it was given,
    // the database and the directory. Moving the service above them would leave it running while
    // they disappear.
    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    AETitlesCache peers;
    std::unique_ptr<RunningStoreService> service;
    quint16 port = 0;
};

}  // namespace

TEST_P(CFindTest, StudyLevelKeysMatchExactlyTheirStudies)
{
    indexThreeStudies();
    // Each key is paired with the exact set of studies it must find. For example, doe^j?hn finds
    // DOE^JOHN despite the case, while DOE^JANE fails at the letter after the question mark. The
    // open range -20231231 includes its end, the very date of study 1.2.3. A backslash separates
    // alternatives, so MR\US finds the study with an MR series and the one with a US series, and
    // an empty value restricts nothing.
    const struct {
        QString key;
        QSet<QString> studies;
    } cases[] = {
        {QStringLiteral("PatientName=DOE*"), {QStringLiteral("1.2.1"), QStringLiteral("1.2.2")}},
        {QStringLiteral("PatientName=doe^j?hn"), {QStringLiteral("1.2.1")}},
        {QStringLiteral("PatientID=P3"), {QStringLiteral("1.2.3")}},
        {QStringLiteral("StudyDate=20240101-20240131"), {QStringLiteral("1.2.1")}},
        {QStringLiteral("StudyDate=20240201-"), {QStringLiteral("1.2.2")}},
        {QStringLiteral("StudyDate=-20231231"), {QStringLiteral("1.2.3")}},
        {QStringLiteral("ModalitiesInStudy=MR\\US"), {QStringLiteral("1.2.1"), QStringLiteral("1.2.3")}},
        // each modality as Modality matches it, on either database
        {QStringLiteral("ModalitiesInStudy=mr"), {QStringLiteral("1.2.1")}},
        {QStringLiteral("ModalitiesInStudy=ct\\us"),
         {QStringLiteral("1.2.1"), QStringLiteral("1.2.2"), QStringLiteral("1.2.3")}},
        {QStringLiteral("StudyInstanceUID=1.2.1\\1.2.3"), {QStringLiteral("1.2.1"), QStringLiteral("1.2.3")}},
        {QStringLiteral("AccessionNumber="),
         {QStringLiteral("1.2.1"), QStringLiteral("1.2.2"), QStringLiteral("1.2.3")}},
        {QStringLiteral("PatientName=NOBODY"), {}},
    };
    for (const auto& testCase : cases) {
        const FindAnswer answer
            = find({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID"), testCase.key});
        EXPECT_TRUE(answer.finalStatusIs("Success")) << testCase.key.toStdString();
        EXPECT_EQ(answer.values(DCM_StudyInstanceUID), testCase.studies) << testCase.key.toStdString();
        // The count catches duplicates that a comparison of sets would hide. Study 1.2.1 has three
        // objects in two series but must be answered once.
        EXPECT_EQ(answer.responses.size(), size_t(testCase.studies.size())) << testCase.key.toStdString();
    }
}

TEST_P(CFindTest, StudyResponsesHoldTheRequestedKeysFilledFromTheIndex)
{
    indexThreeStudies();
    // Mixes the ways a key can be answered: a condition, empty keys to be filled in, values
    // computed over the study, and one key with a value that the index cannot supply.
    const FindAnswer answer
        = find({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("PatientID=P1"),
                QStringLiteral("PatientName"), QStringLiteral("StudyInstanceUID"), QStringLiteral("StudyDate"),
                QStringLiteral("AccessionNumber"), QStringLiteral("ModalitiesInStudy"),
                QStringLiteral("NumberOfStudyRelatedInstances"), QStringLiteral("StudyID"),
                QStringLiteral("InstitutionName"), QStringLiteral("InstitutionalDepartmentName=RADIOLOGY")},
               {QStringLiteral("-P")});
    // Fatal, because the checks below read response 0 and need it to exist.
    ASSERT_EQ(answer.responses.size(), 1u) << answer.tool.output.toStdString();
    EXPECT_TRUE(answer.finalStatusIs("Success"));
    // The request names no character set, yet the answer has to declare the one its text is
    // encoded in.
    EXPECT_EQ(answer.value(0, DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(answer.value(0, DCM_QueryRetrieveLevel), QStringLiteral("STUDY"));
    EXPECT_EQ(answer.value(0, DCM_PatientID), QStringLiteral("P1"));
    EXPECT_EQ(answer.value(0, DCM_PatientName), QStringLiteral("DOE^JOHN"));
    EXPECT_EQ(answer.value(0, DCM_StudyInstanceUID), QStringLiteral("1.2.1"));
    EXPECT_EQ(answer.value(0, DCM_StudyDate), QStringLiteral("20240105"));
    EXPECT_EQ(answer.value(0, DCM_AccessionNumber), QStringLiteral("AP1"));
    // The order of the modalities is left open, so they are split and compared as a set.
    const QStringList modalities = answer.value(0, DCM_ModalitiesInStudy).split(QLatin1Char('\\'));
    EXPECT_EQ(QSet<QString>(modalities.begin(), modalities.end()),
              (QSet<QString>{QStringLiteral("CT"), QStringLiteral("MR")}));
    // Counts over both series: two CT objects and one MR object.
    EXPECT_EQ(answer.value(0, DCM_NumberOfStudyRelatedInstances), QStringLiteral("3"));
    // The store helper sets no StudyID, so this value comes from the test image itself.
    EXPECT_EQ(answer.value(0, DCM_StudyID), QStringLiteral("S1"));
    EXPECT_EQ(answer.value(0, DCM_InstitutionName), QStringLiteral("GENERAL"));
    // A key the index does not know keeps the request's value; nothing else is added: the eleven
    // keys and the character set.
    EXPECT_EQ(answer.value(0, DCM_InstitutionalDepartmentName), QStringLiteral("RADIOLOGY"));
    EXPECT_EQ(answer.response(0).card(), 12u);
}

TEST_P(CFindTest, SeriesLevelAnswersTheSeriesOfTheStudyWithTheirCounts)
{
    indexThreeStudies();
    const FindAnswer all
        = find({QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("StudyInstanceUID=1.2.1"),
                QStringLiteral("SeriesInstanceUID"), QStringLiteral("Modality"), QStringLiteral("SeriesNumber"),
                QStringLiteral("NumberOfSeriesRelatedInstances"), QStringLiteral("PatientName")});
    EXPECT_TRUE(all.finalStatusIs("Success"));
    ASSERT_EQ(all.responses.size(), 2u) << all.tool.output.toStdString();
    EXPECT_EQ(all.value(0, DCM_QueryRetrieveLevel), QStringLiteral("SERIES"));
    EXPECT_EQ(all.value(0, DCM_SeriesInstanceUID), QStringLiteral("1.2.1.1"));
    EXPECT_EQ(all.value(0, DCM_Modality), QStringLiteral("CT"));
    EXPECT_EQ(all.value(0, DCM_NumberOfSeriesRelatedInstances), QStringLiteral("2"));
    EXPECT_EQ(all.value(1, DCM_SeriesInstanceUID), QStringLiteral("1.2.1.2"));
    EXPECT_EQ(all.value(1, DCM_SeriesNumber), QStringLiteral("2"));
    // A patient attribute can be asked for at the series level and is filled from the series' own
    // patient.
    EXPECT_EQ(all.value(1, DCM_PatientName), QStringLiteral("DOE^JOHN"));

    // Without the study's UID the series still answer with their own study's UID.
    const FindAnswer computedTomography
        = find({QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("Modality=CT"),
                QStringLiteral("StudyInstanceUID"), QStringLiteral("SeriesInstanceUID")});
    EXPECT_EQ(computedTomography.values(DCM_SeriesInstanceUID),
              (QSet<QString>{QStringLiteral("1.2.1.1"), QStringLiteral("1.2.2.1")}));
    EXPECT_EQ(computedTomography.values(DCM_StudyInstanceUID),
              (QSet<QString>{QStringLiteral("1.2.1"), QStringLiteral("1.2.2")}));
}

TEST_P(CFindTest, ImageLevelAnswersTheObjectsOfTheNamedSeries)
{
    indexThreeStudies();
    // Holds all keys but the SOP Instance UID, which each query adds itself, once empty to have it
    // returned and once with a value to match on it.
    const QStringList keys{QStringLiteral("QueryRetrieveLevel=IMAGE"),
                           QStringLiteral("StudyInstanceUID=1.2.1"),
                           QStringLiteral("SeriesInstanceUID=1.2.1.1"),
                           QStringLiteral("SOPClassUID"),
                           QStringLiteral("InstanceNumber"),
                           QStringLiteral("Modality")};
    const FindAnswer series = find(keys + QStringList{QStringLiteral("SOPInstanceUID")});
    EXPECT_TRUE(series.finalStatusIs("Success"));
    ASSERT_EQ(series.responses.size(), 2u) << series.tool.output.toStdString();
    EXPECT_EQ(series.value(0, DCM_QueryRetrieveLevel), QStringLiteral("IMAGE"));
    EXPECT_EQ(series.value(0, DCM_SOPInstanceUID), QStringLiteral("1.2.1.1.1"));
    EXPECT_EQ(series.value(1, DCM_SOPInstanceUID), QStringLiteral("1.2.1.1.2"));
    EXPECT_EQ(series.value(1, DCM_InstanceNumber), QStringLiteral("2"));
    // The literal is the value of UID_CTImageStorage, the class these objects were stored with.
    EXPECT_EQ(series.value(1, DCM_SOPClassUID), QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
    // Modality belongs to the series but is answered for each of its objects as well.
    EXPECT_EQ(series.value(1, DCM_Modality), QStringLiteral("CT"));

    // A SOP Instance UID answers that object only.
    const FindAnswer one = find(keys + QStringList{QStringLiteral("SOPInstanceUID=1.2.1.1.2")});
    ASSERT_EQ(one.responses.size(), 1u);
    EXPECT_EQ(one.value(0, DCM_SOPInstanceUID), QStringLiteral("1.2.1.1.2"));

    // The study alone names all its objects.
    const FindAnswer study = find({QStringLiteral("QueryRetrieveLevel=IMAGE"), QStringLiteral("StudyInstanceUID=1.2.1"),
                                   QStringLiteral("SeriesInstanceUID"), QStringLiteral("SOPInstanceUID")});
    // Without a series UID the answer spans both series: two CT objects and the MR object.
    EXPECT_EQ(study.values(DCM_SOPInstanceUID),
              (QSet<QString>{QStringLiteral("1.2.1.1.1"), QStringLiteral("1.2.1.1.2"), QStringLiteral("1.2.1.2.1")}));
    EXPECT_EQ(study.values(DCM_SeriesInstanceUID),
              (QSet<QString>{QStringLiteral("1.2.1.1"), QStringLiteral("1.2.1.2")}));
}

TEST_P(CFindTest, LegacyAndInvalidDatesAndTimesNeitherBreakNorJoinRanges)
{
    const char* ct = UID_CTImageStorage;
    // P4 has the older punctuated forms of date and time, which must still be understood. P5 has a
    // day that does not exist, 30 February, and a time in second 60. P6 has a valid date but the
    // impossible hour 25.
    store({
        {"P4", "LEGACY^FORMS", "1.2.4", "1997.04.24", "1.2.4.1", "CT", ct, "1", "1.2.4.1.1", "1", "10:15:00"},
        {"P5", "NO^SUCH^DAY", "1.2.5", "20240230", "1.2.5.1", "CT", ct, "1", "1.2.5.1.1", "1", "235960"},
        {"P6", "NO^SUCH^HOUR", "1.2.6", "20040615", "1.2.6.1", "CT", ct, "1", "1.2.6.1.1", "1", "250000"},
    });
    // Stored values are compared as dates and times, not as text. 1997.04.24 is found by 19970424,
    // and 10:15:00 lies in 1000-1030. 20240230 would fall into 20240201-20240331 as text, but as
    // no such day exists nothing is found. Likewise 250000 sorts after 2359 as text, yet the range
    // 2359- finds only study 1.2.5.
    const struct {
        const char* key;
        QSet<QString> studies;
    } cases[] = {
        {"StudyDate=20040101-20041231", {QStringLiteral("1.2.6")}},
        {"StudyDate=19970101-19971231", {QStringLiteral("1.2.4")}},
        {"StudyDate=19970424", {QStringLiteral("1.2.4")}},
        {"StudyDate=20240201-20240331", {}},
        {"StudyTime=1000-1030", {QStringLiteral("1.2.4")}},
        {"StudyTime=2359-", {QStringLiteral("1.2.5")}},
        // the leap second ends the last minute of the day; an hour 25 matches no range
        {"StudyTime=-2359", {QStringLiteral("1.2.4"), QStringLiteral("1.2.5")}},
    };
    // The helper also expects a final Success, so an invalid stored value must not make the query
    // itself fail.
    for (const auto& testCase : cases)
        EXPECT_EQ(studiesMatching(QString::fromLatin1(testCase.key)), testCase.studies) << testCase.key;
}

TEST_P(CFindTest, MalformedDatesAndTimesAreRefusedWithAnErrorCommentNamingThem)
{
    indexThreeStudies();
    // These are faults in the asked value, in contrast to invalid values already stored: text that
    // is no date, month 13, hour 99 and a stray quote. The comment must repeat the value exactly
    // as it was sent, quote included.
    const struct {
        const char* key;
        const char* comment;
    } cases[] = {
        {"StudyDate=notadate", "Invalid StudyDate: notadate"},
        {"StudyDate=2023-13-45", "Invalid StudyDate: 2023-13-45"},
        {"StudyTime=99", "Invalid StudyTime: 99"},
        {"StudyDate=2024'", "Invalid StudyDate: 2024'"},
    };
    for (const auto& testCase : cases) {
        // The debug option makes findscu print the details of the response, from which the status
        // and the error comment are read below.
        const FindAnswer answer = find({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID"),
                                        QString::fromLatin1(testCase.key)},
                                       {QStringLiteral("-d")});
        EXPECT_TRUE(answer.responses.empty()) << testCase.key;
        // The list holds exactly one status, so the refusal is the only response and no pending
        // one came before it. 0xA900 says that the identifier does not fit the query.
        EXPECT_EQ(responseStatuses(answer.tool), QVector<quint16>{0xA900}) << testCase.key;
        EXPECT_TRUE(answer.tool.output.contains(QLatin1String(testCase.comment)))
            << testCase.key << answer.tool.output.toStdString();
    }
}

// Trailing empty components and groups of a name carry nothing, whether the stored name or the
// asked one has them.
TEST_P(CFindTest, ExactNamesMatchWithOrWithoutTrailingEmptyComponentsAndGroups)
{
    const char* ct = UID_CTImageStorage;
    // A name of three groups separated by equals signs: alphabetic, ideographic as UTF-8 bytes,
    // and an empty last one after the final sign. This makes it the case of a trailing empty
    // group.
    const char* wang = "Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1=";
    // P4 ends in two empty components and P5 in one. TRAIL^TESTS is there as a near miss: ignoring
    // trailing carets must not turn into matching by prefix. The two null pointers for P6 only
    // skip ahead to the character set, which its name needs.
    store({
        {"P4", "TRAIL^TEST^^", "1.2.4", "20240105", "1.2.4.1", "CT", ct, "1", "1.2.4.1.1", "1"},
        {"P5", "CARET^ONLY^", "1.2.5", "20240105", "1.2.5.1", "CT", ct, "1", "1.2.5.1.1", "1"},
        {"P6", wang, "1.2.6", "20240105", "1.2.6.1", "CT", ct, "1", "1.2.6.1.1", "1", nullptr, nullptr, "ISO_IR 192"},
        {"P7", "TRAIL^TESTS", "1.2.7", "20240105", "1.2.7.1", "CT", ct, "1", "1.2.7.1.1", "1"},
    });
    // The query has to declare its character set too, or the bytes of the ideographic group could
    // not be read as the same text.
    const QString utf8 = QStringLiteral("SpecificCharacterSet=ISO_IR 192");
    const QString wangName = QStringLiteral("PatientName=") + QString::fromUtf8(wang);
    // The names are asked for with and without their trailing separators, and chopped(1) removes
    // just the final equals sign. The last case finds nothing because the ideographic group left
    // out there is not empty in the stored name, and only empty parts may be dropped.
    const struct {
        QStringList keys;
        QSet<QString> studies;
    } cases[] = {
        {{QStringLiteral("PatientName=TRAIL^TEST^^")}, {QStringLiteral("1.2.4")}},
        {{QStringLiteral("PatientName=TRAIL^TEST")}, {QStringLiteral("1.2.4")}},
        {{QStringLiteral("PatientName=CARET^ONLY")}, {QStringLiteral("1.2.5")}},
        {{QStringLiteral("PatientName=CARET^ONLY^")}, {QStringLiteral("1.2.5")}},
        {{utf8, wangName}, {QStringLiteral("1.2.6")}},
        {{utf8, wangName.chopped(1)}, {QStringLiteral("1.2.6")}},
        {{QStringLiteral("PatientName=Wang^XiaoDong")}, {}},
    };
    for (const auto& testCase : cases) {
        // PatientName is listed empty first, and the case's own key after it supplies the value.
        // Were the empty one to win, all four studies would be found.
        const FindAnswer answer = find(QStringList{QStringLiteral("QueryRetrieveLevel=STUDY"),
                                                   QStringLiteral("StudyInstanceUID"), QStringLiteral("PatientName")}
                                       + testCase.keys);
        const std::string keys = testCase.keys.join(' ').toStdString();
        EXPECT_TRUE(answer.finalStatusIs("Success")) << keys << answer.tool.output.toStdString();
        EXPECT_EQ(answer.values(DCM_StudyInstanceUID), testCase.studies) << keys;
    }
    // The name comes back as it was stored.
    EXPECT_EQ(find({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("PatientName=TRAIL^TEST")})
                  .values(DCM_PatientName),
              QSet<QString>{QStringLiteral("TRAIL^TEST^^")});
}

TEST_P(CFindTest, UniversalValuesMatchStudiesWhoseAttributeIsEmpty)
{
    std::vector<StoredObject> objects = threeStudies();
    // This study has an empty name and an empty date. Its time is left to the test image, and none
    // of the objects has a referring physician.
    objects.push_back({"P7", "", "1.2.7", "", "1.2.7.1", "CT", UID_CTImageStorage, "1", "1.2.7.1.1", "1"});
    store(objects);
    const QSet<QString> all{QStringLiteral("1.2.1"), QStringLiteral("1.2.2"), QStringLiteral("1.2.3"),
                            QStringLiteral("1.2.7")};
    // A lone asterisk and a range with neither end accept any value, so they must behave like an
    // empty key and keep studies that have no value at all.
    for (const char* key : {"PatientName=*", "StudyDate=-", "StudyTime=-", "ReferringPhysicianName=*"})
        EXPECT_EQ(studiesMatching(QString::fromLatin1(key)), all) << key;
    // A pattern with real text in it still leaves out the study with the empty name.
    EXPECT_EQ(studiesMatching(QStringLiteral("PatientName=DOE*")),
              (QSet<QString>{QStringLiteral("1.2.1"), QStringLiteral("1.2.2")}));
}

TEST_P(CFindTest, PatientLevelAnswersOncePerPatientWithItsTotals)
{
    std::vector<StoredObject> objects = threeStudies();
    // Gives P1 a second study, so that totals per patient differ from totals per study.
    objects.push_back(
        {"P1", "DOE^JOHN", "1.2.8", "20240301", "1.2.8.1", "CT", UID_CTImageStorage, "1", "1.2.8.1.1", "1"});
    store(objects);
    const QStringList counters{QStringLiteral("NumberOfPatientRelatedStudies"),
                               QStringLiteral("NumberOfPatientRelatedSeries"),
                               QStringLiteral("NumberOfPatientRelatedInstances")};
    // The patient level belongs to the Patient Root model, hence the -P option here.
    const FindAnswer john = find(QStringList{QStringLiteral("QueryRetrieveLevel=PATIENT"),
                                             QStringLiteral("PatientID=P1"), QStringLiteral("PatientName")}
                                     + counters,
                                 {QStringLiteral("-P")});
    EXPECT_TRUE(john.finalStatusIs("Success"));
    ASSERT_EQ(john.responses.size(), 1u) << john.tool.output.toStdString();
    EXPECT_EQ(john.value(0, DCM_QueryRetrieveLevel), QStringLiteral("PATIENT"));
    EXPECT_EQ(john.value(0, DCM_PatientName), QStringLiteral("DOE^JOHN"));
    EXPECT_EQ(john.value(0, DCM_NumberOfPatientRelatedStudies), QStringLiteral("2"));
    EXPECT_EQ(john.value(0, DCM_NumberOfPatientRelatedSeries), QStringLiteral("3"));
    EXPECT_EQ(john.value(0, DCM_NumberOfPatientRelatedInstances), QStringLiteral("4"));

    const FindAnswer does = find(
        {QStringLiteral("QueryRetrieveLevel=PATIENT"), QStringLiteral("PatientName=DOE*"), QStringLiteral("PatientID")},
        {QStringLiteral("-P")});
    EXPECT_TRUE(does.finalStatusIs("Success"));
    // Three studies belong to patients named DOE, but P1 with two of them is answered once.
    EXPECT_EQ(does.responses.size(), 2u);
    EXPECT_EQ(does.values(DCM_PatientID), (QSet<QString>{QStringLiteral("P1"), QStringLiteral("P2")}));
}

TEST_P(CFindTest, EveryGivenKeyNarrowsTheMatchesAtItsLevelAndBelow)
{
    const char* ct = UID_CTImageStorage;
    std::vector<StoredObject> objects = threeStudies();
    // The std::string makes this a comparison of text; comparing the two pointers directly would
    // compare addresses.
    for (StoredObject& object : objects)
        object.referringPhysician = object.studyUid == std::string("1.2.1") ? "WELBY^MARCUS" : "HOUSE^GREGORY";
    // Number 10 is chosen for the order test below: as text it would come before 2, and its UID
    // ending in .10 would also come before the one ending in .2.
    objects.push_back(
        {"P1", "DOE^JOHN", "1.2.1", "20240105", "1.2.1.1", "CT", ct, "1", "1.2.1.1.10", "10", nullptr, "WELBY^MARCUS"});
    store(objects);

    EXPECT_EQ(studiesMatching(QStringLiteral("ReferringPhysicianName=WELBY*")), QSet<QString>{QStringLiteral("1.2.1")});
    // The added object joins the existing CT series, so the study still has two series but now
    // four objects.
    const FindAnswer counts
        = find({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=1.2.1"),
                QStringLiteral("NumberOfStudyRelatedSeries"), QStringLiteral("NumberOfStudyRelatedInstances")});
    ASSERT_EQ(counts.responses.size(), 1u) << counts.tool.output.toStdString();
    EXPECT_EQ(counts.value(0, DCM_NumberOfStudyRelatedSeries), QStringLiteral("2"));
    EXPECT_EQ(counts.value(0, DCM_NumberOfStudyRelatedInstances), QStringLiteral("4"));

    const QStringList series{QStringLiteral("QueryRetrieveLevel=IMAGE"), QStringLiteral("StudyInstanceUID=1.2.1"),
                             QStringLiteral("SeriesInstanceUID=1.2.1.1")};
    // Instance numbers in numeric order.
    const FindAnswer ordered
        = find(series + QStringList{QStringLiteral("SOPInstanceUID"), QStringLiteral("InstanceNumber")});
    // Sorting as text would give 1, 10, 2 instead.
    ASSERT_EQ(ordered.responses.size(), 3u) << ordered.tool.output.toStdString();
    EXPECT_EQ(ordered.value(0, DCM_InstanceNumber), QStringLiteral("1"));
    EXPECT_EQ(ordered.value(1, DCM_InstanceNumber), QStringLiteral("2"));
    EXPECT_EQ(ordered.value(2, DCM_InstanceNumber), QStringLiteral("10"));

    const struct {
        QStringList keys;
        QSet<QString> objects;
    } cases[] = {
        {series + QStringList{QStringLiteral("InstanceNumber=2")}, {QStringLiteral("1.2.1.1.2")}},
        {series + QStringList{QStringLiteral("PatientID=P1")},
         {QStringLiteral("1.2.1.1.1"), QStringLiteral("1.2.1.1.2"), QStringLiteral("1.2.1.1.10")}},
        // An upper-level key of another patient or study holds for none of the series' objects.
        {series + QStringList{QStringLiteral("PatientID=P2")}, {}},
        {{QStringLiteral("QueryRetrieveLevel=IMAGE"), QStringLiteral("StudyInstanceUID=1.2.2"),
          QStringLiteral("SeriesInstanceUID=1.2.1.1")},
         {}},
        {series + QStringList{QStringLiteral("Modality=MR")}, {}},
    };
    for (const auto& testCase : cases) {
        const FindAnswer answer = find(testCase.keys + QStringList{QStringLiteral("SOPInstanceUID")});
        // A search without matches is still a success; only a request that cannot be carried out
        // may end otherwise.
        EXPECT_TRUE(answer.finalStatusIs("Success")) << testCase.keys.join(' ').toStdString();
        EXPECT_EQ(answer.values(DCM_SOPInstanceUID), testCase.objects) << testCase.keys.join(' ').toStdString();
    }
}

TEST_P(CFindTest, EmptyValuesInAModalitiesListAreIgnored)
{
    indexThreeStudies();
    const QSet<QString> computedTomography{QStringLiteral("1.2.1"), QStringLiteral("1.2.2")};
    for (const char* key : {"ModalitiesInStudy=\\CT", "ModalitiesInStudy=CT\\", "ModalitiesInStudy=\\CT\\\\"})
        EXPECT_EQ(studiesMatching(QString::fromLatin1(key)), computedTomography) << key;
    // With nothing but empty values no condition is left, so all three studies are answered.
    EXPECT_EQ(studiesMatching(QStringLiteral("ModalitiesInStudy=\\")),
              (QSet<QString>{QStringLiteral("1.2.1"), QStringLiteral("1.2.2"), QStringLiteral("1.2.3")}));
}

TEST_P(CFindTest, RequestsThatCannotBeSearchedAreRefusedSayingWhy)
{
    indexThreeStudies();
    const QString level = QStringLiteral("Missing or unknown QueryRetrieveLevel");
    const QString hierarchy = QStringLiteral("IMAGE level needs a Study or Series Instance UID");
    // The level is missing in the first case and unknown in the second. The other two ask for
    // images without naming a study or series; 1.2.* does not count as naming one, since a
    // wildcard is no single UID.
    const struct {
        QStringList keys;
        QString comment;
    } refused[] = {
        {{QStringLiteral("PatientID=P1")}, level},
        {{QStringLiteral("QueryRetrieveLevel=FRAME"), QStringLiteral("PatientID=P1")}, level},
        {{QStringLiteral("QueryRetrieveLevel=IMAGE"), QStringLiteral("SOPInstanceUID=1.2.1.1.1")}, hierarchy},
        {{QStringLiteral("QueryRetrieveLevel=IMAGE"), QStringLiteral("StudyInstanceUID=1.2.*"),
          QStringLiteral("SOPInstanceUID")},
         hierarchy},
    };
    for (const auto& testCase : refused) {
        const FindAnswer answer = find(testCase.keys, {QStringLiteral("-d")});
        const std::string keys = testCase.keys.join(' ').toStdString();
        EXPECT_TRUE(answer.responses.empty()) << keys;
        // One response with 0xC000, unable to process, where a malformed value in a key gets
        // 0xA900 instead.
        EXPECT_EQ(responseStatuses(answer.tool), QVector<quint16>{0xC000}) << keys;
        EXPECT_TRUE(answer.tool.output.contains(testCase.comment)) << keys << answer.tool.output.toStdString();
    }
}

// A NUL byte is in no text a peer means to search for: the request is refused naming the attribute,
// on either database, never cut short at the NUL or failed.
TEST_P(CFindTest, AKeyHoldingANulCharacterIsRefusedNamingIt)
{
    indexThreeStudies();
    // These keys go through TestScu because a command line argument ends at its first NUL and
    // findscu would never receive the rest.
    TestScu scu;
    ASSERT_NO_FATAL_FAILURE(connectStudyRoot(scu));
    // The explicit lengths keep the text after the NUL, which a plain literal would lose: DOE, the
    // NUL and ^JOHN make 9. In the patient ID the octal escape takes three digits, so the value is
    // P, a NUL and the digit 1.
    const struct {
        DcmTagKey tag;
        std::string value;
        const char* comment;
    } cases[] = {
        {DCM_PatientName, std::string("DOE\0^JOHN", 9), "Invalid PatientName: holds a NUL character"},
        {DCM_PatientName, std::string("\0", 1), "Invalid PatientName: holds a NUL character"},
        {DCM_PatientID, std::string("P\0001", 3), "Invalid PatientID: holds a NUL character"},
        {DCM_ModalitiesInStudy, std::string("C\0T", 3), "Invalid ModalitiesInStudy: holds a NUL character"},
    };
    for (const auto& testCase : cases) {
        DcmDataset identifier;
        identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        identifier.putAndInsertString(DCM_StudyInstanceUID, "");
        // The overload with a length is needed here, as the one without would stop at the NUL and
        // send a harmless DOE.
        ASSERT_TRUE(
            identifier.putAndInsertString(testCase.tag, testCase.value.data(), Uint32(testCase.value.size())).good());
        TestScu::FindAnswer answer;
        // The call succeeds even for a refused query, as the refusal arrives as a status. The same
        // association serves all cases, so a refusal must leave it usable.
        ASSERT_TRUE(scu.find(UID_FINDStudyRootQueryRetrieveInformationModel, identifier, answer).good())
            << testCase.comment;
        EXPECT_TRUE(answer.matches.empty()) << testCase.comment;
        EXPECT_EQ(answer.status, 0xA900) << testCase.comment;
        EXPECT_EQ(answer.errorComment, testCase.comment);
    }
    // A NUL that only pads a UID's end is its padding.
    DcmDataset padded;
    padded.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    // Five characters and one NUL make the even length that DICOM requires, and UIDs are padded
    // with NUL. The query must therefore find study 1.2.1.
    padded.putAndInsertString(DCM_StudyInstanceUID, "1.2.1\0", Uint32(6));
    TestScu::FindAnswer answer;
    ASSERT_TRUE(scu.find(UID_FINDStudyRootQueryRetrieveInformationModel, padded, answer).good());
    EXPECT_EQ(answer.status, 0x0000);
    EXPECT_EQ(answer.matches.size(), 1u);
    EXPECT_TRUE(scu.release().good());
}

// Real queries name tens of keys; an answer's cost grows with them for each match (32,000 empty
// private keys on 30 studies once took 43 s of a core): past 1,000 the identifier is refused.
TEST_P(CFindTest, AnIdentifierOfMoreKeysThanAQueryNeedsIsRefused)
{
    indexThreeStudies();
    TestScu scu;
    ASSERT_NO_FATAL_FAILURE(connectStudyRoot(scu));
    // The identifier below names two keys of its own, and they count towards the limit. 998 more
    // make exactly 1000, which is still answered with the three studies, and 999 more make 1001,
    // which is refused.
    const struct {
        int privateKeys;
        quint16 status;
        size_t matches;
    } cases[] = {{998, 0x0000, 3}, {999, 0xA900, 0}, {32000, 0xA900, 0}};
    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    identifier.putAndInsertString(DCM_StudyInstanceUID, "");
    for (const auto& testCase : cases) {
        TestScu::FindAnswer answer;
        ASSERT_TRUE(scu.findWithEmptyKeys(UID_FINDStudyRootQueryRetrieveInformationModel, identifier,
                                          testCase.privateKeys, answer)
                        .good())
            << testCase.privateKeys;
        EXPECT_EQ(answer.status, testCase.status) << testCase.privateKeys;
        EXPECT_EQ(answer.matches.size(), testCase.matches) << testCase.privateKeys;
        // An accepted query carries no error comment, and the refusal gives the limit rather than
        // the number of keys received.
        EXPECT_EQ(answer.errorComment, testCase.status == 0 ? "" : "The identifier names more than 1000 keys");
    }
    EXPECT_TRUE(scu.release().good());
}

TEST_P(CFindTest, CancelEndsTheResponses)
{
    // Enough matches that the C-CANCEL sent after the first response arrives while they stream.
    db->insertStudies(5000, QStringLiteral("1.2.9"));
    // With this option findscu cancels the query after the first response.
    const FindAnswer answer = find({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID")},
                                   {QStringLiteral("--cancel"), QStringLiteral("1")});
    // How many responses arrive before the cancel takes effect depends on timing, so only the
    // bounds are checked: at least the one that triggered it, and fewer than all 5000.
    EXPECT_GE(answer.responses.size(), 1u);
    EXPECT_LT(answer.responses.size(), 5000u);
    EXPECT_TRUE(answer.finalStatusIs("Cancel: MatchingTerminatedDueToCancelRequest"))
        << answer.tool.output.toStdString();
}

TEST_P(CFindTest, ThousandsOfStudiesStreamAsPendingResponses)
{
    db->insertStudies(5000, QStringLiteral("1.2.9"));
    const FindAnswer answer = find({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("PatientID=1.2.9"),
                                    QStringLiteral("StudyInstanceUID"), QStringLiteral("ModalitiesInStudy")});
    EXPECT_TRUE(answer.finalStatusIs("Success"));
    EXPECT_EQ(answer.responses.size(), 5000u);
    // Together with the count above this shows that no study was lost or sent twice.
    EXPECT_EQ(answer.values(DCM_StudyInstanceUID).size(), 5000);
    // The last response is checked as well, so the computed attributes have to be filled right to
    // the end of the stream.
    EXPECT_EQ(answer.value(4999, DCM_ModalitiesInStudy), QStringLiteral("CT"));
}

// The tests above run only through this line, once for each database dialect.
INSTANTIATE_FOR_BOTH_DIALECTS(CFindTest);

// The same on a database server of the test's own, which the test stops.
using CFindOutageTest = OnOwnServers<CFindTest>;

TEST_P(CFindOutageTest, ADatabaseOutageIsAFailureNotAnEmptyAnswer)
{
    // The study is indexed before the server stops, so the query would have matches if the
    // database were up. An empty success would then be a wrong answer, not a true one.
    indexThreeStudies();
    // Stopped only after the service has started and stored objects, so the outage hits a service
    // that was working.
    ASSERT_TRUE(ownServers.stopServer(GetParam()));
    // Each level has to report the outage. The study UID in the keys also satisfies the rule for
    // the IMAGE level, so that request is not refused for its form.
    for (const char* level : {"STUDY", "SERIES", "IMAGE"}) {
        const FindAnswer answer = find({QStringLiteral("QueryRetrieveLevel=%1").arg(QLatin1String(level)),
                                        QStringLiteral("StudyInstanceUID=1.2.1"), QStringLiteral("SeriesInstanceUID")});
        // No response may come before the failure, since a peer could take it for part of a
        // result.
        EXPECT_TRUE(answer.responses.empty()) << level;
        EXPECT_TRUE(answer.finalStatusIs("Failed: UnableToProcess")) << level << answer.tool.output.toStdString();
    }
}

// Only the outage test runs on these servers; the tests declared for CFindTest are not repeated
// here.
INSTANTIATE_FOR_BOTH_DIALECTS(CFindOutageTest);
