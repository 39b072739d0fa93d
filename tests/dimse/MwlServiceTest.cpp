/*
 * Runs the modality worklist service on a real port and a test database of each server type, and
 * talks to it as a modality would. C-FIND queries go through findscu or TestScu; N-CREATE and
 * N-SET of performed steps go through TestScu or an independent peer whose steps are given as
 * JSON. The fixture prepares the database first, then loads the known peers, then starts the
 * listener. Tests store worklist entries, send requests and compare the answers, the rows left
 * behind and the status events raised; a derived fixture repeats a query with its database
 * stopped.
 */
#include "FindscuRun.h"
#include "NServicePeer.h"
#include "OnOwnServers.h"
#include "StoreServiceSetup.h"
#include "TestScu.h"

#include "db/Hl7DAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/SqlTransaction.h"
#include "dicom/records/AETitle.h"
#include "dicom/datasets/MwlResponseDataset.h"
#include "dimse/MWLService.h"
#include "hl7/encoding/CodeTables.h"
#include "hl7/net/Hl7EventWriters.h"
#include "notify/EventSource.h"
#include "notify/MwlStatusChangedEvent.h"
#include "support/FreePort.h"
#include "support/LockWaits.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"
#include "support/WorklistEntries.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <optional>

namespace {

// The two ends of each association: the service is called by the first title, and SetUp registers
// the second as the peer with the Find and Mwl rights.
const QString mwlServiceTestOwnTitle = QStringLiteral("PACS_TEST");
const QString mwlServiceTestPeerTitle = QStringLiteral("MODALITY");
// Kept as a std::string because it serves as the presentation context offered, as the class of
// each request and, through c_str(), as text copied into a fixed DIMSE field.
const std::string mpps = UID_ModalityPerformedProcedureStepSOPClass;

// What an N-CREATE names of its worklist step; an absent value leaves the element out.
struct PerformedStep {
    // The order of the first two members matters: tests write {stepId, procedureId} and leave the
    // rest at their defaults, which match an entry stored with study 1.2.1 and accession number
    // ACC1.
    std::optional<QString> stepId;
    std::optional<QString> procedureId;
    std::optional<QString> studyUid = QStringLiteral("1.2.1");
    std::optional<QString> accessionNumber = QStringLiteral("ACC1");
    bool withSequence = true;
    // The one state a performed step may be created in; tests of refused states replace or reset
    // it.
    std::optional<QString> state = QStringLiteral("IN PROGRESS");
};

std::unique_ptr<DcmDataset> nCreateAttributes(const PerformedStep& step)
{
    auto dataset = std::make_unique<DcmDataset>();
    dataset->putAndInsertString(DCM_PerformedStationAETitle, "CT_ROOM");
    // An absent optional leaves the element out, while an empty string still inserts an element
    // without a value. The service answers the two differently, so the difference has to survive
    // here.
    if (step.state)
        dataset->putAndInsertString(DCM_PerformedProcedureStepStatus, step.state->toUtf8().constData());
    dataset->putAndInsertString(DCM_PerformedProcedureStepStartDateTime, "20240105093512");
    DcmItem* item = nullptr;
    // Item number -2 makes DCMTK append a new item. Returning early also means that item is set
    // whenever the code below uses it.
    if (!step.withSequence || dataset->findOrCreateSequenceItem(DCM_ScheduledStepAttributesSequence, item, -2).bad())
        return dataset;
    // The table refers to the optionals of step, which the caller keeps alive through the call, so
    // nothing is copied before the values are inserted.
    const struct {
        DcmTagKey tag;
        const std::optional<QString>& value;
    } values[] = {{DCM_ScheduledProcedureStepID, step.stepId},
                  {DCM_RequestedProcedureID, step.procedureId},
                  {DCM_StudyInstanceUID, step.studyUid},
                  {DCM_AccessionNumber, step.accessionNumber}};
    for (const auto& value : values) {
        if (value.value)
            item->putAndInsertString(value.tag, value.value->toUtf8().constData());
    }
    return dataset;
}

// The worklist-status events raised, as "<accession number> <study UID> <status>", from any thread.
class StatusEvents {
public:
    explicit StatusEvents(EventSource& source)
    {
        // Connected without a receiver object, the lambda runs at once in the thread that emits,
        // which is the service's and not the test's. That is why the list has a lock.
        m_connection = QObject::connect(&source, &EventSource::sendEvent, [this](const Event& event) {
            const EventData& data = *event.data();
            // The source carries other kinds of event as well; they must not disturb the exact
            // lists that tests compare.
            if (data.type != EventType::MwlStatusChanged)
                return;
            QMutexLocker locker(&m_mutex);
            m_raised << QStringList{data.context.value(MwlStatusChangedEvent::accessionIdKey).toString(),
                                    data.context.value(MwlStatusChangedEvent::studyUidKey).toString(),
                                    data.context.value(MwlStatusChangedEvent::statusKey).toString()}
                            .join(QLatin1Char(' '));
        });
    }
    // The lambda holds this, so the connection must end before the object does. The source belongs
    // to the fixture and outlives a StatusEvents made inside a test.
    ~StatusEvents() { QObject::disconnect(m_connection); }

    QStringList raised()
    {
        QMutexLocker locker(&m_mutex);
        // The copy is made while the lock is held, so the caller can compare it while further
        // events arrive.
        return m_raised;
    }

private:
    QMetaObject::Connection m_connection;
    QMutex m_mutex;
    QStringList m_raised;
};

// The worklist service on a test database of either server, with the peer MODALITY allowed to
// search the worklist and report performed steps.
class MwlServiceTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        // An ASSERT inside a helper only leaves that helper. The wrapper makes SetUp stop too, so
        // no service is started on a database that was not prepared.
        ASSERT_NO_FATAL_FAILURE(prepareServiceDatabase(db, GetParam(), servers(), dir, mwlServiceTestOwnTitle,
                                                       mwlServiceTestPeerTitle, AERights::Find | AERights::Mwl));
        // Must follow the preparation of the database, which is where the peer's title and rights
        // come from; the service checks callers against this cache.
        peers.reload();
        port = freeTcpPort();
        service = std::make_unique<MWLService>(peers, eventSource, false);
        // Waiting until the port is taken keeps the first association of a test from arriving
        // before the listener does.
        ASSERT_TRUE(service->startListener(port) && waitUntilPortTaken(port));
    }

    // Virtual so that a derived fixture can give the same set-up other database servers, as the
    // outage test needs one that it may stop.
    virtual const TestServices& servers() const { return TestServices::shared(); }

    // Takes its own copy and returns it after the insert, because the returned entry carries the
    // procedure and step IDs that tests build their keys and references from. EXPECT is used as
    // ASSERT needs a function that returns void.
    ScheduledProceduresWorklist stored(ScheduledProceduresWorklist procedure) const
    {
        SqlConnection connection;
        EXPECT_TRUE(MWLDAO::insert(connection, procedure));
        return procedure;
    }

    FindAnswer find(const QStringList& keys) const
    {
        // The option -W makes findscu query the modality worklist model instead of a patient or
        // study one.
        return runFindscu(mwlServiceTestPeerTitle, mwlServiceTestOwnTitle, port, {QStringLiteral("-W")}, keys);
    }

    // The Scheduled Procedure Step IDs answered for the keys, after a successful end.
    QSet<QString> answeredSteps(const QStringList& keys) const
    {
        const FindAnswer answer = find(keys);
        EXPECT_TRUE(answer.finalStatusIs("Success"))
            << keys.join(' ').toStdString() << answer.tool.output.toStdString();
        // The step IDs are collected in a set, which would hide a repeated answer. Equal sizes
        // show that each response brought a step ID of its own: two responses for the same step
        // would give sizes 2 and 1.
        EXPECT_EQ(answer.responses.size(), size_t(answer.values(DCM_ScheduledProcedureStepID, true).size()));
        return answer.values(DCM_ScheduledProcedureStepID, true);
    }

    void connectScu(TestScu& scu) const
    {
        // One presentation context, for performed steps only. A caller wraps this in
        // ASSERT_NO_FATAL_FAILURE when it must not go on without an association.
        ASSERT_TRUE(scu.connect(port, mwlServiceTestPeerTitle, mwlServiceTestOwnTitle,
                                {{mpps, {UID_LittleEndianImplicitTransferSyntax}}})
                        .good());
    }

    // N-CREATE of the performed step (a generated UID when none is given); the response's status
    // and its SOP Instance UID.
    std::pair<Uint16, QString> create(TestScu& scu, const PerformedStep& step, const char* sopInstanceUid) const
    {
        const auto dataset = nCreateAttributes(step);
        // Zeroed, so that a response which never arrives cannot look like a filled one to the
        // checks below.
        T_DIMSE_Message response{};
        EXPECT_TRUE(scu.create(mpps, sopInstanceUid, *dataset, response).good());
        EXPECT_EQ(response.CommandField, DIMSE_N_CREATE_RSP);
        // The UID is taken from the response and not from the argument, since with a null argument
        // the server chooses it and later N-SETs have to name it.
        return {responseStatus(response), QString::fromLatin1(response.msg.NCreateRSP.AffectedSOPInstanceUID)};
    }

    // N-SET of the performed step's status; none leaves the element out. A status that ends the
    // step comes with the end and the performed series it requires.
    Uint16 set(TestScu& scu, const QString& sopInstanceUid, const char* status) const
    {
        // The message is built by hand as N-SET names a requested instance, where N-CREATE names
        // an affected one. strlcpy keeps both UIDs inside their fixed fields and ends them with a
        // NUL.
        T_DIMSE_Message request{};
        request.CommandField = DIMSE_N_SET_RQ;
        T_DIMSE_N_SetRQ& set = request.msg.NSetRQ;
        OFStandard::strlcpy(set.RequestedSOPClassUID, mpps.c_str(), sizeof(set.RequestedSOPClassUID));
        OFStandard::strlcpy(set.RequestedSOPInstanceUID, sopInstanceUid.toLatin1().constData(),
                            sizeof(set.RequestedSOPInstanceUID));
        set.DataSetType = DIMSE_DATASET_PRESENT;
        DcmDataset modifications;
        modifications.putAndInsertString(DCM_PerformedStationAETitle, "CT_ROOM");
        // A null status leaves the element out, which is allowed; an empty string sends the
        // element without a value, which the service refuses with 0x0110.
        if (status)
            modifications.putAndInsertString(DCM_PerformedProcedureStepStatus, status);
        // The ending attributes are added here so that tests of the status rules are not refused
        // for lacking them. The tests that leave them out build their N-SETs through the
        // independent peer instead.
        if (status && (std::strcmp(status, "COMPLETED") == 0 || std::strcmp(status, "DISCONTINUED") == 0)) {
            modifications.putAndInsertString(DCM_PerformedProcedureStepEndDate, "20240105");
            modifications.putAndInsertString(DCM_PerformedProcedureStepEndTime, "101500");
            DcmItem* series = nullptr;
            modifications.findOrCreateSequenceItem(DCM_PerformedSeriesSequence, series, -2);
            series->putAndInsertString(DCM_SeriesInstanceUID, "1.2.1.1");
        }
        T_DIMSE_Message response{};
        EXPECT_TRUE(scu.request(mpps, request, &modifications, response).good());
        EXPECT_EQ(response.CommandField, DIMSE_N_SET_RSP);
        return responseStatus(response);
    }

    // The independent peer runs the step of each case; the responses, one per step when it ran.
    template <typename Cases>
    QJsonArray runPeerSteps(const Cases& cases) const
    {
        // A template, because each test declares its own local struct of cases; all it needs is a
        // member named step. The order of the table is the order sent, so response i belongs to
        // case i.
        QJsonArray steps;
        for (const auto& testCase : cases)
            steps << testCase.step;
        const NServicePeer::Outcome outcome
            = NServicePeer(port, mwlServiceTestPeerTitle, mwlServiceTestOwnTitle).run(steps);
        // This does not stop the caller, and a failed run may bring fewer responses. Callers
        // therefore assert the number of responses before they index them.
        EXPECT_TRUE(outcome.failure.isEmpty()) << outcome.failure.toStdString();
        return outcome.responses;
    }

    QString stepStatus(int stepId) const
    {
        // Reads the database directly, past the service, so that a status is checked as stored and
        // not as the worklist would answer it.
        return db->scalar(QStringLiteral("SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = ?"), {stepId})
            .toString();
    }

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    AETitlesCache peers;
    EventSource eventSource;
    // Declared after the things it works with. Members are destroyed in reverse order, so the
    // service goes first, then the event source, the peers, the database and last the directory.
    std::unique_ptr<MWLService> service;
    quint16 port = 0;
};

QString number(int id)
{
    return QString::number(id);
}

// The independent peer's N-CREATE of the procedure's step, without a SOP Instance UID: the
// reference to the step and the station, with the attributes given.
QJsonObject peerCreate(const ScheduledProceduresWorklist& procedure, int stepIndex, QJsonObject dataset)
{
    // The four keys tie the performed step to a stored entry, taken from the IDs that stored()
    // returned.
    const QJsonObject item{{QStringLiteral("ScheduledProcedureStepID"), number(procedure.steps[stepIndex].id)},
                           {QStringLiteral("RequestedProcedureID"), number(procedure.id)},
                           {QStringLiteral("StudyInstanceUID"), procedure.studyUid},
                           {QStringLiteral("AccessionNumber"), procedure.accessionNumber()}};
    // insert() replaces a key of the same name, so the station and the reference stay the same
    // whatever the caller passed in dataset. A test that wants another reference changes the
    // returned object.
    dataset.insert(QStringLiteral("PerformedStationAETitle"), QStringLiteral("CT_ROOM"));
    dataset.insert(QStringLiteral("ScheduledStepAttributesSequence"), QJsonArray{item});
    return QJsonObject{{QStringLiteral("command"), QStringLiteral("N-CREATE")},
                       {QStringLiteral("sopClass"), QString::fromStdString(mpps)},
                       {QStringLiteral("sopInstance"), QString()},
                       {QStringLiteral("dataset"), dataset}};
}

QJsonObject peerSet(const QString& sopInstance, const QJsonObject& dataset)
{
    // The instance may be a plain UID or a reference such as "$0", which the peer replaces with
    // the UID answered to the first N-CREATE of the same run.
    return QJsonObject{{QStringLiteral("command"), QStringLiteral("N-SET")},
                       {QStringLiteral("sopClass"), QString::fromStdString(mpps)},
                       {QStringLiteral("sopInstance"), sopInstance},
                       {QStringLiteral("dataset"), dataset}};
}

// What an N-SET that ends a performed step brings, by keyword for the independent peer.
QJsonObject endedStepAttributes()
{
    // Complete enough for COMPLETED as well as DISCONTINUED. Tests take single keywords out of the
    // returned copy to see which of them each status needs.
    const QJsonObject series{{QStringLiteral("SeriesInstanceUID"), QStringLiteral("1.2.1.1")},
                             {QStringLiteral("Modality"), QStringLiteral("CT")}};
    return QJsonObject{{QStringLiteral("PerformedProcedureStepEndDate"), QStringLiteral("20240105")},
                       {QStringLiteral("PerformedProcedureStepEndTime"), QStringLiteral("101500")},
                       {QStringLiteral("PerformedSeriesSequence"), QJsonArray{series}}};
}

}  // namespace

TEST_P(MwlServiceTest, WorklistKeysSelectOneAnswerPerScheduledStep)
{
    TwoPatientsWorklist worklist;
    ASSERT_NO_FATAL_FAILURE(storeTwoPatientsWorklist(worklist));
    const auto& jane = worklist.jane;
    const auto& john = worklist.john;
    // Jane has a CT and an MR step, John a single CT step. A query that matches Jane as a patient
    // must give two answers, one that matches on modality may give only one of hers.
    const QString janeCt = number(jane.steps[0].id);
    const QString janeMr = number(jane.steps[1].id);
    const QString johnCt = number(john.steps[0].id);

    const QString step = QStringLiteral("ScheduledProcedureStepSequence[0].");
    // An open range "-20240131" takes Jane's January steps, 20240201-20240228 leaves John's.
    // John's CT step is planned at MR_ROOM, so the station key is seen to work apart from the
    // modality. The last key matches nobody and must still end in success, with an empty set.
    const struct {
        QStringList keys;
        QSet<QString> steps;
    } cases[] = {
        {{QStringLiteral("ScheduledProcedureStepSequence[0]")}, {janeCt, janeMr, johnCt}},
        {{step + QStringLiteral("Modality=MR")}, {janeMr}},
        {{step + QStringLiteral("Modality=CT"),
          step + QStringLiteral("ScheduledProcedureStepStartDate=20240201-20240228")},
         {johnCt}},
        {{step + QStringLiteral("ScheduledProcedureStepStartDate=-20240131")}, {janeCt, janeMr}},
        {{step + QStringLiteral("ScheduledStationAETitle=MR_ROOM")}, {johnCt}},
        {{QStringLiteral("PatientName=DOE*"), QStringLiteral("ScheduledProcedureStepSequence[0]")}, {janeCt, janeMr}},
        {{QStringLiteral("PatientID=P2")}, {johnCt}},
        {{QStringLiteral("PatientName=NOBODY")}, {}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(answeredSteps(testCase.keys), testCase.steps) << testCase.keys.join(' ').toStdString();
}

TEST_P(MwlServiceTest, AnswersHoldTheRequestedKeysFilledFromTheWorklist)
{
    const auto jane = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("DOE^JANE"), QStringLiteral("1.2.1"),
                                           QStringLiteral("ACC1"), {QStringLiteral("CT")}));
    // The keys have no values, so they select nothing and only say what to return. The step ID is
    // not among them, yet it is expected below: an answer always has to name the step it stands
    // for.
    const FindAnswer answer
        = find({QStringLiteral("PatientName"), QStringLiteral("PatientID"), QStringLiteral("AccessionNumber"),
                QStringLiteral("StudyInstanceUID"), QStringLiteral("RequestedProcedureID"),
                QStringLiteral("ScheduledProcedureStepSequence[0].Modality"),
                QStringLiteral("ScheduledProcedureStepSequence[0].ScheduledStationAETitle"),
                QStringLiteral("ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate")});
    ASSERT_TRUE(answer.finalStatusIs("Success")) << answer.tool.output.toStdString();
    // Must stop the test on any other count, because the loop below reads response 0.
    ASSERT_EQ(answer.responses.size(), 1u);
    // The station CT_ROOM and the date are not given above; they are what worklistEntry sets for a
    // CT step when a test names neither.
    const struct {
        DcmTagKey tag;
        QString value;
    } expected[] = {
        {DCM_PatientName, QStringLiteral("DOE^JANE")},
        {DCM_PatientID, QStringLiteral("P1")},
        {DCM_AccessionNumber, QStringLiteral("ACC1")},
        {DCM_StudyInstanceUID, QStringLiteral("1.2.1")},
        {DCM_RequestedProcedureID, number(jane.id)},
        {DCM_Modality, QStringLiteral("CT")},
        {DCM_ScheduledStationAETitle, QStringLiteral("CT_ROOM")},
        {DCM_ScheduledProcedureStepStartDate, QStringLiteral("20240105")},
        {DCM_ScheduledProcedureStepID, number(jane.steps[0].id)},
    };
    // The last argument searches inside sequences too, where the modality, station, date and step
    // ID are kept.
    for (const auto& value : expected)
        EXPECT_EQ(answer.value(0, value.tag, true), value.value) << value.tag.toString().c_str();
}

TEST_P(MwlServiceTest, NamesInOtherScriptsComeBackInTheDeclaredCharacterSet)
{
    // Escapes keep the source in plain ASCII, so the expected text does not depend on how a
    // compiler reads the file.
    const QString latin = QStringLiteral("M\u00fcller^J\u00fcrgen");
    // Three groups separated by "=": alphabetic, ideographic and phonetic. No single-byte set
    // holds them all, so the case needs a character set that does.
    const QString japanese
        = QStringLiteral("Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046");
    stored(worklistEntry(QStringLiteral("L1"), latin, QStringLiteral("1.2.1"), QStringLiteral("ACC1"),
                         {QStringLiteral("CT")}));
    stored(worklistEntry(QStringLiteral("J1"), japanese, QStringLiteral("1.2.2"), QStringLiteral("ACC2"),
                         {QStringLiteral("CT")}));
    for (const auto& [patientId, name] :
         {std::pair{QStringLiteral("L1"), latin}, std::pair{QStringLiteral("J1"), japanese}}) {
        const FindAnswer answer = find({QStringLiteral("PatientID=") + patientId, QStringLiteral("PatientName"),
                                        QStringLiteral("SpecificCharacterSet")});
        ASSERT_TRUE(answer.finalStatusIs("Success")) << answer.tool.output.toStdString();
        ASSERT_EQ(answer.responses.size(), 1u);
        // ISO_IR 192 is UTF-8. It is expected for the Latin name as well, so the service answers
        // both names in one set and does not choose by content.
        EXPECT_EQ(answer.value(0, DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
        EXPECT_EQ(answer.value(0, DCM_PatientName), name) << "the bytes are UTF-8";
    }
}

// Names stored with trailing empty components or groups (as some orders and older versions keep
// them) are found by themselves and without them.
TEST_P(MwlServiceTest, ExactNamesMatchWithOrWithoutTrailingEmptyComponentsAndGroups)
{
    const QString wang = QStringLiteral("Wang^XiaoDong=\u738b^\u5c0f\u6771=");
    // The stored name ends in two empty components. The third entry, API^TRAILS, is longer by one
    // letter and must never be found, which would happen if the tail were handled by a prefix
    // search.
    const auto trail = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("API^TRAIL^^"),
                                            QStringLiteral("1.2.1"), QStringLiteral("ACC1"), {QStringLiteral("CT")}));
    const auto chinese = stored(worklistEntry(QStringLiteral("P2"), wang, QStringLiteral("1.2.2"),
                                              QStringLiteral("ACC2"), {QStringLiteral("CT")}));
    stored(worklistEntry(QStringLiteral("P3"), QStringLiteral("API^TRAILS"), QStringLiteral("1.2.3"),
                         QStringLiteral("ACC3"), {QStringLiteral("CT")}));
    // The key holds Chinese text, so the query has to declare its own character set; without it
    // the bytes could not be compared with the stored name.
    const QString utf8 = QStringLiteral("SpecificCharacterSet=ISO_IR 192");
    const struct {
        QStringList keys;
        QSet<QString> steps;
    } cases[] = {
        {{QStringLiteral("PatientName=API^TRAIL^^")}, {number(trail.steps[0].id)}},
        {{QStringLiteral("PatientName=API^TRAIL")}, {number(trail.steps[0].id)}},
        {{utf8, QStringLiteral("PatientName=") + wang}, {number(chinese.steps[0].id)}},
        {{utf8, QStringLiteral("PatientName=") + wang.chopped(1)}, {number(chinese.steps[0].id)}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(answeredSteps(testCase.keys), testCase.steps) << testCase.keys.join(' ').toStdString();
}

// As a study C-FIND does: a start date that is no date, or a key holding a NUL character, is
// refused (0xA900) naming the attribute, never answered with no matches.
TEST_P(MwlServiceTest, AValueNoSearchCanMatchIsRefusedNamingIt)
{
    stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"), QStringLiteral("ACC1"),
                         {QStringLiteral("CT")}));
    // The debug option -d makes findscu print the statuses and the Error Comment, which the checks
    // below read out of its output.
    const FindAnswer malformed = runFindscu(
        mwlServiceTestPeerTitle, mwlServiceTestOwnTitle, port, {QStringLiteral("-W"), QStringLiteral("-d")},
        {QStringLiteral("ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate=notadate")});
    EXPECT_TRUE(malformed.responses.empty());
    // Exactly one status in the whole exchange: no pending answer came before the refusal and no
    // success after it.
    EXPECT_EQ(responseStatuses(malformed.tool), QVector<quint16>{0xA900});
    EXPECT_TRUE(malformed.tool.output.contains(QStringLiteral("Invalid ScheduledProcedureStepStartDate: notadate")))
        << malformed.tool.output.toStdString();

    // A command line argument ends at its first NUL, so this key cannot go through findscu and is
    // sent over an association of the test's own.
    TestScu scu;
    ASSERT_TRUE(scu.connect(port, mwlServiceTestPeerTitle, mwlServiceTestOwnTitle,
                            {{UID_FINDModalityWorklistInformationModel, {UID_LittleEndianExplicitTransferSyntax}}})
                    .good());
    DcmDataset identifier;
    // The explicit length 3 makes DCMTK keep all three bytes; without it the value would stop at
    // the NUL and be sent as a plain "A".
    identifier.putAndInsertString(DCM_PatientName, "A\0B", Uint32(3));
    TestScu::FindAnswer answer;
    ASSERT_TRUE(scu.find(UID_FINDModalityWorklistInformationModel, identifier, answer).good());
    EXPECT_TRUE(answer.matches.empty());
    EXPECT_EQ(answer.status, 0xA900);
    EXPECT_EQ(answer.errorComment, "Invalid PatientName: holds a NUL character");
    EXPECT_TRUE(scu.release().good());
}

// Real queries name tens of keys: past 1,000 an identifier is refused before the worklist is read.
TEST_P(MwlServiceTest, AnIdentifierOfMoreKeysThanAQueryNeedsIsRefused)
{
    stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"), QStringLiteral("ACC1"),
                         {QStringLiteral("CT")}));
    TestScu scu;
    ASSERT_TRUE(scu.connect(port, mwlServiceTestPeerTitle, mwlServiceTestOwnTitle,
                            {{UID_FINDModalityWorklistInformationModel, {UID_LittleEndianExplicitTransferSyntax}}})
                    .good());
    DcmDataset identifier;
    // PatientID counts as one key besides those added by the calls below, and with no value it
    // matches each entry.
    identifier.putAndInsertString(DCM_PatientID, "");
    TestScu::FindAnswer answered;
    // 999 empty keys and PatientID make 1000, the largest number that is still searched. The call
    // further down adds 1000 and so names 1001, which is refused. Both go over one association,
    // which a refusal leaves usable.
    ASSERT_TRUE(scu.findWithEmptyKeys(UID_FINDModalityWorklistInformationModel, identifier, 999, answered).good());
    EXPECT_EQ(answered.status, 0x0000);
    EXPECT_FALSE(answered.matches.empty());
    TestScu::FindAnswer refused;
    ASSERT_TRUE(scu.findWithEmptyKeys(UID_FINDModalityWorklistInformationModel, identifier, 1000, refused).good());
    EXPECT_EQ(refused.status, 0xA900);
    EXPECT_EQ(refused.errorComment, "The identifier names more than 1000 keys");
    EXPECT_TRUE(scu.release().good());
}

TEST_P(MwlServiceTest, CancelEndsTheAnswers)
{
    stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"), QStringLiteral("ACC1"),
                         {QStringLiteral("CT")}));
    // Enough steps that the C-CANCEL sent after the first answer arrives while they are sent.
    for (int doubling = 0; doubling < 12; ++doubling) {
        // Each run copies all rows present, so one step becomes 2, 4, 8 and after twelve runs
        // 4096.
        db->exec(QStringLiteral("INSERT INTO DICOM_SCHEDULED_PROC_STEP (REQUESTED_PROC_ID, MODALITY, STEP_STATUS) "
                                "SELECT REQUESTED_PROC_ID, MODALITY, STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP"));
    }
    // --cancel 1 has findscu send the C-CANCEL after its first response.
    const FindAnswer answer = runFindscu(mwlServiceTestPeerTitle, mwlServiceTestOwnTitle, port,
                                         {QStringLiteral("-W"), QStringLiteral("--cancel"), QStringLiteral("1")},
                                         {QStringLiteral("PatientID")});
    EXPECT_GE(answer.responses.size(), 1u);
    // Fewer than the 4096 steps stored proves that the search was cut short; the lower bound shows
    // that answers had begun. The number between them depends on timing and is left open.
    EXPECT_LT(answer.responses.size(), 4096u);
    EXPECT_TRUE(answer.finalStatusIs("Cancel: MatchingTerminatedDueToCancelRequest"))
        << answer.tool.output.toStdString();
}

TEST_P(MwlServiceTest, AQueryRetrieveLevelIsRefused)
{
    stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"), QStringLiteral("ACC1"),
                         {QStringLiteral("CT")}));
    // Levels belong to the patient and study models. A value here says that the query was meant
    // for another service, so it is refused and not quietly ignored.
    const FindAnswer refused = find({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("PatientID")});
    EXPECT_TRUE(refused.responses.empty());
    EXPECT_TRUE(refused.finalStatusIs("Error: DataSetDoesNotMatchSOPClass")) << refused.tool.output.toStdString();
    EXPECT_EQ(answeredSteps({QStringLiteral("QueryRetrieveLevel"), QStringLiteral("PatientID")}).size(), 1)
        << "an empty level is searched";
}

TEST_P(MwlServiceTest, PerformedStepsMoveTheirWorklistStepsThroughTheirStatuses)
{
    const auto procedure = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                                QStringLiteral("ACC1"), {QStringLiteral("CT"), QStringLiteral("MR")}));
    const int ct = procedure.steps[0].id;
    const int mr = procedure.steps[1].id;
    // Listens before the first N-CREATE, so the list at the end of the test holds the whole
    // history in order.
    StatusEvents events(eventSource);
    TestScu scu;
    ASSERT_NO_FATAL_FAILURE(connectScu(scu));

    // The braces fill stepId and procedureId; study UID and accession number keep the defaults
    // that match the entry above.
    const auto [ctStatus, ctUid] = create(scu, {number(ct), number(procedure.id)}, "1.2.9.1");
    EXPECT_EQ(ctStatus, 0x0000);
    EXPECT_EQ(ctUid, QStringLiteral("1.2.9.1"));
    // An N-CREATE stores IN_PROGRESS with an underscore, whereas an N-SET stores the DICOM text it
    // was sent, with a space. Both spellings occur in this test, and in the events too.
    EXPECT_EQ(stepStatus(ct), QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(
        db->scalar(QStringLiteral("SELECT PERFORMED_START_DATETIME FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = ?"), {ct})
            .toString(),
        QStringLiteral("20240105093512"));
    // Both steps were scheduled, and only the MR one remains: a performed step ends the offer of
    // its worklist step without touching its neighbour in the same procedure.
    EXPECT_EQ(answeredSteps({QStringLiteral("ScheduledProcedureStepSequence[0]")}), QSet<QString>{number(mr)})
        << "a started step leaves the worklist";

    // Without a SOP Instance UID of its own the performed step gets one from the server.
    const auto [mrStatus, mrUid] = create(scu, {number(mr), number(procedure.id)}, nullptr);
    EXPECT_EQ(mrStatus, 0x0000);
    // The prefix is DCMTK's root for instance UIDs, which tells a generated UID from an echo of
    // something the client sent.
    EXPECT_TRUE(mrUid.startsWith(QStringLiteral("1.2.276.0.7230010.3.1.4."))) << mrUid.toStdString();

    // This helper adds the end date, end time and a series for COMPLETED and DISCONTINUED, so
    // these N-SETs meet the rules for a final state.
    EXPECT_EQ(set(scu, QStringLiteral("1.2.9.1"), "COMPLETED"), 0x0000);
    EXPECT_EQ(stepStatus(ct), QStringLiteral("COMPLETED"));
    EXPECT_EQ(set(scu, mrUid, "IN PROGRESS"), 0x0000);
    EXPECT_EQ(stepStatus(mr), QStringLiteral("IN PROGRESS"));
    EXPECT_EQ(set(scu, mrUid, "DISCONTINUED"), 0x0000);
    EXPECT_EQ(stepStatus(mr), QStringLiteral("DISCONTINUED"));
    // An ended performed step may no longer be updated.
    EXPECT_EQ(set(scu, mrUid, "IN PROGRESS"), 0x0110);
    EXPECT_EQ(stepStatus(mr), QStringLiteral("DISCONTINUED"));
    // One row for each N-CREATE; the N-SETs update their row and add none.
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_MPPS")), 2);
    // Five events for six N-SETs and N-CREATEs that tried to change a status: the refused one
    // raises nothing. Both steps share the accession number and study, so only the order tells
    // them apart.
    EXPECT_EQ(events.raised(),
              (QStringList{QStringLiteral("ACC1 1.2.1 IN_PROGRESS"), QStringLiteral("ACC1 1.2.1 IN_PROGRESS"),
                           QStringLiteral("ACC1 1.2.1 COMPLETED"), QStringLiteral("ACC1 1.2.1 IN PROGRESS"),
                           QStringLiteral("ACC1 1.2.1 DISCONTINUED")}));
    EXPECT_TRUE(scu.release().good());
}

TEST_P(MwlServiceTest, APerformedStepThatLosesADeadlockIsStoredOnItsNextRun)
{
    // The step's HL7 order makes the store lock the step row, then the order row. Another writer
    // holds the order row and reaches for the step row: a deadlock. That writer changed more rows,
    // so either server rolls the store back (PostgreSQL: it has waited longest; MariaDB: it is the
    // lighter one), and the store runs again once the other writer commits.
    const auto procedure = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                                QStringLiteral("ACC1"), {"CT", "MR", "US", "XA", "NM", "PT"}));
    const int step = procedure.steps[0].id;
    Hl7OrderRecord order;
    order.rawMessage = QStringLiteral("MSH|");
    order.charset = QStringLiteral("UTF-8");
    order.receiverName = QStringLiteral("PACS");
    order.senderName = QStringLiteral("MIS1");
    order.dateReceiving = QStringLiteral("2024-03-01T08:15:00Z");
    order.dateStatusUpdate = order.dateReceiving;
    order.status = qint16(hl7::OrderStatus::SC);
    // Ties the order to the procedure. Through this link the N-CREATE has to update HL7_ORDER as
    // well, which is the second lock the deadlock needs.
    order.mwlId = procedure.id;
    // Called on the spot, so that its connection is given back before the competing transaction
    // opens one.
    const DbResult<quint64> orderId = [&order] {
        SqlConnection connection;
        return Hl7DAO::insertOrder(connection, order);
    }();
    ASSERT_TRUE(orderId);
    // Tells the service that there are orders to keep up to date. It is turned off again once the
    // N-CREATE has been answered, so later tests start without it.
    setHl7OrdersPresent(true);

    SqlConnection other;
    // Stays open until the commit below, so each row changed through otherSets remains locked
    // until then.
    SqlTransaction otherTransaction(other);
    ASSERT_TRUE(otherTransaction.begun());
    // Table and assignment are put into the text and must be fixed literals of this test; only the
    // ID is bound as a value.
    const auto otherSets = [&other](const char* table, const char* assignment, qint64 id) {
        return SqlStatement::execute(
            other,
            QStringLiteral("UPDATE %1 SET %2 WHERE ID = :id").arg(QLatin1String(table), QLatin1String(assignment)),
            SqlStatement::named({{QStringLiteral(":id"), id}}), QStringLiteral("testing"));
    };
    // Starts at 1 and leaves the first step unlocked, since the store has to get that row before
    // it blocks on the order.
    for (int index = 1; index < procedure.steps.size(); ++index)
        ASSERT_TRUE(otherSets("DICOM_SCHEDULED_PROC_STEP", "STEP_DESCRIPTION = 'other'", procedure.steps[index].id));
    ASSERT_TRUE(otherSets("HL7_ORDER", "RECEIVER_NAME = 'other'", qint64(*orderId)));

    // The N-CREATE will block on the order row until this thread commits, so it needs a thread of
    // its own; sent from here it would never return.
    auto created = std::async(std::launch::async, [&] {
        TestScu scu;
        connectScu(scu);
        const Uint16 status = create(scu, {number(step), number(procedure.id)}, "1.2.9.1").first;
        scu.release();
        return status;
    });
    // Waits until the server itself reports the store's UPDATE as blocked. By then it holds the
    // step row, so the next statement of this test is sure to close the cycle and not to come too
    // early.
    ASSERT_TRUE(waitUntil([&] { return statementWaitsForLock(*db, QStringLiteral("UPDATE HL7_ORDER%")); }, 20000));
    // PostgreSQL looks for the cycle in the session whose wait reaches deadlock_timeout (1 s) first:
    // a head start of half of it keeps that the store's on a loaded machine too.
    QThread::msleep(500);
    // Closes the cycle: the step row is the store's.
    ASSERT_TRUE(otherSets("DICOM_SCHEDULED_PROC_STEP", "STEP_DESCRIPTION = 'other'", step));
    ASSERT_TRUE(otherTransaction.commit());

    // Waits for the other thread. Success here means that the service repeated the whole store by
    // itself and the modality never saw the deadlock.
    EXPECT_EQ(created.get(), 0x0000);
    setHl7OrdersPresent(false);
    EXPECT_EQ(stepStatus(step), QStringLiteral("IN_PROGRESS"));
    // One row and not two: the run that was rolled back left nothing of its performed step.
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_MPPS")), 1);
    // Counts all six steps, the first included, although the store wrote to that row afterwards:
    // its second run changed the status and left the description alone.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP WHERE STEP_DESCRIPTION = "
                                        "'other'"))
                  .toInt(),
              procedure.steps.size())
        << "the other writer's rows are kept";
    // The order went from SC to IP in the repeated run, on top of the receiver name the other
    // writer had committed.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT STATUS FROM HL7_ORDER WHERE ID = ?"), {*orderId}).toInt(),
              int(hl7::OrderStatus::IP));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT RECEIVER_NAME FROM HL7_ORDER WHERE ID = ?"), {*orderId}).toString(),
              QStringLiteral("other"));
    // The event for the order belongs to the same transaction, so the failed run did not leave a
    // second one.
    EXPECT_EQ(db->rowCount(QStringLiteral("HL7_EVENT")), 1);
}

TEST_P(MwlServiceTest, RequestsThatCannotBeCarriedOutChangeNothing)
{
    const auto procedure = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                                QStringLiteral("ACC1"), {QStringLiteral("CT"), QStringLiteral("MR")}));
    const QString ct = number(procedure.steps[0].id);
    const QString mr = number(procedure.steps[1].id);
    const QString procedureId = number(procedure.id);
    TestScu scu;
    ASSERT_NO_FATAL_FAILURE(connectScu(scu));
    // Gives the later cases something to collide with: a UID in use and a step in progress.
    ASSERT_EQ(create(scu, {ct, procedureId}, "1.2.9.1").first, 0x0000);
    // Made after the successful N-CREATE, so that the list must stay empty to the end of the test.
    StatusEvents events(eventSource);

    PerformedStep noSequence{mr, procedureId};
    noSequence.withSequence = false;
    PerformedStep noAccession{mr, procedureId};
    noAccession.accessionNumber.reset();
    PerformedStep emptyAccession{mr, procedureId};
    // A null QString still counts as a value of the optional, so the element is sent empty. That
    // gives 0x0121, missing value, where the reset above gives 0x0120, missing attribute.
    emptyAccession.accessionNumber = QString();
    PerformedStep noStepId{std::nullopt, procedureId};
    PerformedStep completed{mr, procedureId};
    completed.state = QStringLiteral("COMPLETED");
    PerformedStep noState{mr, procedureId};
    noState.state.reset();
    const struct {
        const char* name;
        PerformedStep step;
        const char* sopInstanceUid;
        Uint16 status;
    } creates[] = {
        {"no scheduled step", noSequence, "1.2.9.2", 0x0107},
        {"no accession number", noAccession, "1.2.9.2", 0x0120},
        {"empty accession number", emptyAccession, "1.2.9.2", 0x0121},
        {"no step id", noStepId, "1.2.9.2", 0x0120},
        {"duplicate", {mr, procedureId}, "1.2.9.1", 0x0111},
        // only IN PROGRESS may be created
        {"created COMPLETED", completed, "1.2.9.2", 0x0106},
        {"created without a state", noState, "1.2.9.2", 0x0120},
    };
    for (const auto& testCase : creates)
        EXPECT_EQ(create(scu, testCase.step, testCase.sopInstanceUid).first, testCase.status) << testCase.name;
    // Checked after the whole group: none of the refusals may have moved the MR step or added a
    // row to the one of the CT.
    EXPECT_EQ(stepStatus(mr.toInt()), QStringLiteral("SCHEDULED"));
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_MPPS")), 1);

    // 0x0112 stands for an instance that does not exist, 0x0110 for a status that cannot be
    // applied. The last case succeeds, but without a status it has nothing to move or to announce.
    const struct {
        const char* name;
        const char* sopInstanceUid;
        const char* status;
        Uint16 expected;
    } sets[] = {
        {"unknown performed step", "1.2.9.99", "COMPLETED", 0x0112},
        {"unknown status text", "1.2.9.1", "FINISHED", 0x0110},
        {"empty status", "1.2.9.1", "", 0x0110},
        // not mandatory in an N-SET: the stored status stays
        {"no status", "1.2.9.1", nullptr, 0x0000},
    };
    for (const auto& testCase : sets)
        EXPECT_EQ(set(scu, QString::fromLatin1(testCase.sopInstanceUid), testCase.status), testCase.expected)
            << testCase.name;
    EXPECT_EQ(stepStatus(ct.toInt()), QStringLiteral("IN_PROGRESS"));
    EXPECT_TRUE(events.raised().isEmpty());
    EXPECT_TRUE(scu.release().good());
}

namespace {

// DCMTK's file-based worklist SCP over the same procedures, as the reference the answers are
// compared with: each procedure a worklist file of its first step, as the server answers it.
class ReferenceWorklist {
public:
    explicit ReferenceWorklist(const QVector<ScheduledProceduresWorklist>& procedures)
    {
        // wlmscpfs takes the called AE title as the name of a folder under its data path, so the
        // files have to be in a folder of that name.
        QDir(m_dir.path()).mkpath(calledTitle);
        const QString folder = m_dir.filePath(calledTitle);
        // The SCP locks this file while it reads the folder and does not serve a folder without
        // one. Opening for writing creates it, and the temporary object closes it at once.
        QFile(folder + QStringLiteral("/lockfile")).open(QIODevice::WriteOnly);
        for (const ScheduledProceduresWorklist& procedure : procedures) {
            // The file format copies the data set, so it remains whole after the temporary
            // returned by mwlResponseDataset is gone at the end of the statement.
            DcmFileFormat file(mwlResponseDataset(procedure).get());
            const QString path = folder + QStringLiteral("/%1.wl").arg(procedure.id);
            EXPECT_TRUE(file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
        }
        // The files are written before the process starts, so its first query already sees all of
        // them.
        port = freeTcpPort();
        m_process.setProcessEnvironment(toolEnvironment());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("wlmscpfs"), {QStringLiteral("-dfp"), m_dir.path(), QString::number(port)});
        EXPECT_TRUE(m_process.waitForStarted() && waitUntilPortTaken(port));
    }
    // Asks the process to end, gives it 5 seconds, then kills it. The last wait lets it be gone
    // before the QProcess and the folder it reads from are destroyed.
    ~ReferenceWorklist()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    FindAnswer find(const QStringList& keys) const
    {
        return runFindscu(mwlServiceTestPeerTitle, calledTitle, port, {QStringLiteral("-W")}, keys);
    }

    // The folder name, the title called and the lookup in the SCP must be the same text, so they
    // share one constant.
    inline static const QString calledTitle = QStringLiteral("REFERENCE");
    quint16 port = 0;

private:
    // Declared before the process, so it is destroyed after it.
    QTemporaryDir m_dir;
    QProcess m_process;
};

// The answers by accession number: the value of each tag asked for, "-" for an absent element.
QMap<QString, QStringList> answeredKeys(const FindAnswer& answer, const std::vector<DcmTagKey>& tags)
{
    QMap<QString, QStringList> answers;
    for (size_t i = 0; i < answer.responses.size(); ++i) {
        QStringList values;
        for (const DcmTagKey& tag : tags) {
            DcmElement* element = nullptr;
            // Separates an element that was not answered from one answered empty: the first gives
            // "-", the second an empty string. A plain reading of the value would make them look
            // alike.
            const bool present = answer.response(i).findAndGetElement(tag, element, OFTrue).good();
            values << (present ? answer.value(i, tag, true) : QStringLiteral("-"));
        }
        // Keyed by accession number, so two servers that answer in a different order still compare
        // equal.
        answers.insert(answer.value(i, DCM_AccessionNumber), values);
    }
    return answers;
}

}  // namespace

TEST_P(MwlServiceTest, AnswersMatchTheReferenceWorklistOnTheSameProcedures)
{
    // Made to overlap: CT01 serves two patients, and the station names do not follow the
    // modalities, so a key that was ignored would let a wrong entry through.
    const struct {
        const char* name;
        const char* station;
        const char* modality;
        const char* date;
    } entries[] = {
        {"DOE^JANE", "CT01", "CT", "20240105"},  {"DOE^JOHN", "CT02", "MR", "20240106"},
        {"ROE^ANN", "MR01", "MR", "20240107"},   {"SMITH^JOE", "CT01", "US", "20240210"},
        {"BROWN^BOB", "US01", "CT", "20240301"},
    };
    QVector<ScheduledProceduresWorklist> procedures;
    for (const auto& entry : entries) {
        const int n = procedures.size() + 1;
        auto procedure = worklistEntry(QStringLiteral("P%1").arg(n), QString::fromLatin1(entry.name),
                                       QStringLiteral("1.2.7.%1").arg(n), QStringLiteral("ACC%1").arg(n),
                                       {QString::fromLatin1(entry.modality)}, QString::fromLatin1(entry.date));
        // Replaces the default station before the entry is stored, so that the database and the
        // reference files hold the same one.
        procedure.steps[0].stationAeTitle = QString::fromLatin1(entry.station);
        procedures << stored(procedure);
    }
    // Built only after all entries are stored, as it names its files by the procedure IDs given by
    // the database.
    const ReferenceWorklist reference(procedures);

    const QString step = QStringLiteral("ScheduledProcedureStepSequence[0].");
    const QStringList returnKeys{QStringLiteral("AccessionNumber"), QStringLiteral("RequestedProcedurePriority"),
                                 step + QStringLiteral("ScheduledProcedureStepStatus"),
                                 step + QStringLiteral("ScheduledProcedureStepLocation")};
    // The order matters to the last check of the loop, which takes the first three values to be
    // priority, status and location.
    const std::vector<DcmTagKey> compared{DCM_RequestedProcedurePriority, DCM_ScheduledProcedureStepStatus,
                                          DCM_ScheduledProcedureStepLocation, DCM_ScheduledStationAETitle,
                                          DCM_PatientName};
    // A backslash separates alternatives: CT01 or CT02 finds rows 1, 2 and 4, and the unknown XX99
    // in a list does no harm. Two keys must both hold, so CT01 with US leaves only row 4. The date
    // range includes both ends, 20240106 and 20240210.
    const struct {
        QStringList keys;
        QStringList accessionNumbers;
    } cases[] = {
        {{QStringLiteral("PatientName=DOE*")}, {"ACC1", "ACC2"}},
        {{step + QStringLiteral("ScheduledStationAETitle=CT01\\CT02")}, {"ACC1", "ACC2", "ACC4"}},
        {{step + QStringLiteral("ScheduledStationAETitle=MR01\\US01\\XX99")}, {"ACC3", "ACC5"}},
        {{step + QStringLiteral("ScheduledStationAETitle=CT01"), step + QStringLiteral("Modality=US")}, {"ACC4"}},
        {{step + QStringLiteral("ScheduledProcedureStepStartDate=20240106-20240210"),
          step + QStringLiteral("ScheduledStationAETitle")},
         {"ACC2", "ACC3", "ACC4"}},
    };
    for (const auto& testCase : cases) {
        // The case's keys last: a later key replaces an earlier one of the same tag.
        const QStringList keys = returnKeys
            + QStringList{step + QStringLiteral("ScheduledStationAETitle"), QStringLiteral("PatientName")}
            + testCase.keys;
        const FindAnswer ours = find(keys);
        const FindAnswer theirs = reference.find(keys);
        const std::string query = keys.join(' ').toStdString();
        ASSERT_TRUE(ours.finalStatusIs("Success")) << query << ours.tool.output.toStdString();
        ASSERT_TRUE(theirs.finalStatusIs("Success")) << query << theirs.tool.output.toStdString();
        const QMap<QString, QStringList> answered = answeredKeys(ours, compared);
        // QMap gives its keys in sorted order, so the expected accession numbers have to be
        // written in that order too.
        EXPECT_EQ(answered.keys(), testCase.accessionNumbers) << query;
        EXPECT_EQ(answered, answeredKeys(theirs, compared)) << query;
        // Agreement alone does not fix what the values are. Here priority and location must be
        // present but empty, not "-", and the status must be SCHEDULED.
        for (const QStringList& values : answered)
            EXPECT_EQ(values.mid(0, 3), (QStringList{QString(), QStringLiteral("SCHEDULED"), QString()})) << query;
    }
}

// The state rules of performed steps as an independent peer meets them: it leaves the SOP Instance
// UID empty in its N-CREATEs and refers to the answered UIDs afterwards.
TEST_P(MwlServiceTest, PerformedStepStatesFollowTheirRulesForAnIndependentPeer)
{
    const auto procedure = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                                QStringLiteral("ACC1"),
                                                {QStringLiteral("CT"), QStringLiteral("MR"), QStringLiteral("US")}));
    // Builds the N-CREATE of one step; only the state varies between the cases.
    const auto created = [&](int stepIndex, const char* state) {
        return peerCreate(procedure, stepIndex,
                          {{QStringLiteral("PerformedProcedureStepStatus"), QString::fromLatin1(state)}});
    };
    const auto setTo = [](const char* sopInstance, const char* state) {
        // Brings the end and the series each time, so a refusal can come only from the state rules
        // and not from an attribute left out.
        QJsonObject dataset = endedStepAttributes();
        dataset.insert(QStringLiteral("PerformedProcedureStepDescription"), QStringLiteral("chest"));
        if (state)
            dataset.insert(QStringLiteral("PerformedProcedureStepStatus"), QString::fromLatin1(state));
        return peerSet(sopInstance, dataset);
    };
    // The Error ID that comes with status 0x0110 when a performed step has already ended. It
    // separates this refusal from others that share the status.
    constexpr int mayNoLongerBeUpdated = 0xA710;
    // Runs from top to bottom on the same steps, so each row depends on those before it: the CT
    // must be completed before its change to DISCONTINUED can be refused. "$0" and "$1" are the
    // UIDs answered to the CT and the MR.
    const struct {
        const char* name;
        QJsonObject step;
        int status;
        int errorId;  // 0: none
    } cases[] = {
        {"CT created without a UID", created(0, "IN PROGRESS"), 0x0000, 0},
        {"MR created without a UID", created(1, "IN PROGRESS"), 0x0000, 0},
        {"US created COMPLETED", created(2, "COMPLETED"), 0x0106, 0},
        {"CT set without a status", setTo("$0", nullptr), 0x0000, 0},
        {"CT completed", setTo("$0", "COMPLETED"), 0x0000, 0},
        {"CT discontinued after its end", setTo("$0", "DISCONTINUED"), 0x0110, mayNoLongerBeUpdated},
        {"MR discontinued", setTo("$1", "DISCONTINUED"), 0x0000, 0},
        {"MR back in progress", setTo("$1", "IN PROGRESS"), 0x0110, mayNoLongerBeUpdated},
    };
    const QJsonArray responses = runPeerSteps(cases);
    ASSERT_EQ(responses.size(), int(std::size(cases)));
    for (int i = 0; i < responses.size(); ++i) {
        const QJsonObject response = responses[i].toObject();
        EXPECT_EQ(response.value(QStringLiteral("status")).toInt(), cases[i].status) << cases[i].name;
        // A response without an Error ID reads as 0, which is what the table writes for none.
        EXPECT_EQ(response.value(QStringLiteral("errorId")).toInt(0), cases[i].errorId) << cases[i].name;
    }
    const QString ctUid = responses[0].toObject().value(QStringLiteral("sopInstance")).toString();
    const QString mrUid = responses[1].toObject().value(QStringLiteral("sopInstance")).toString();
    EXPECT_TRUE(ctUid.startsWith(QStringLiteral("1.2.276.0.7230010.3.1.4."))) << ctUid.toStdString();
    // Both were created with an empty UID, so each must have been given a new one; equal UIDs
    // would merge two performed steps.
    EXPECT_NE(ctUid, mrUid);
    EXPECT_EQ(stepStatus(procedure.steps[0].id), QStringLiteral("COMPLETED"));
    EXPECT_EQ(stepStatus(procedure.steps[1].id), QStringLiteral("DISCONTINUED"));
    // The refused creation as COMPLETED left the US step where it was, so it can still be started.
    EXPECT_EQ(stepStatus(procedure.steps[2].id), QStringLiteral("SCHEDULED"));
    EXPECT_EQ(
        db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_MPPS WHERE SOP_INSTANCE_UID IN (?, ?)"), {ctUid, mrUid})
            .toInt(),
        2);
    // With the count above this means that the two rows are the CT's and the MR's and that nothing
    // else was stored.
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_MPPS")), 2);
}

// A NUL inside the UID an N-CREATE or N-SET names, or inside a key of the step reference, is refused
// naming the attribute: read up to the NUL, the UID would name another performed step (or the step
// a study UID that ends with a dot). NULs that pad a value's end are no part of it.
TEST_P(MwlServiceTest, UidsAndStepKeysWithANulInsideAreRefusedAndPaddingIsDropped)
{
    const auto procedure = stored(
        worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"), QStringLiteral("ACC1"),
                      {QStringLiteral("CT"), QStringLiteral("MR"), QStringLiteral("US"), QStringLiteral("XA")}));
    // Made from a QChar, so it has length 1 and survives joining; an ordinary C string would end
    // at the NUL and lose it.
    const QString nul(QChar::Null);
    // The step's N-CREATE under the instance UID, naming the study by the UID given.
    const auto created = [&](int stepIndex, const QString& sopInstance, const QString& studyUid) {
        QJsonObject step = peerCreate(
            procedure, stepIndex, {{QStringLiteral("PerformedProcedureStepStatus"), QStringLiteral("IN PROGRESS")}});
        step.insert(QStringLiteral("sopInstance"), sopInstance);
        // Qt's JSON objects are values: toObject() returns a copy. A change to the item therefore
        // has to be put back into its array, the array into the dataset and the dataset into the
        // step.
        QJsonObject dataset = step.value(QStringLiteral("dataset")).toObject();
        QJsonObject item = dataset.value(QStringLiteral("ScheduledStepAttributesSequence")).toArray().at(0).toObject();
        item.insert(QStringLiteral("StudyInstanceUID"), studyUid);
        dataset.insert(QStringLiteral("ScheduledStepAttributesSequence"), QJsonArray{item});
        step.insert(QStringLiteral("dataset"), dataset);
        return step;
    };
    const auto discontinued = [](const QString& sopInstance) {
        QJsonObject dataset = endedStepAttributes();
        dataset.insert(QStringLiteral("PerformedProcedureStepStatus"), QStringLiteral("DISCONTINUED"));
        return peerSet(sopInstance, dataset);
    };
    const QString study = QStringLiteral("1.2.1");
    const struct {
        const char* name;
        QJsonObject step;
        int status;
        const char* named;  // the attribute the Error Comment names; none on success
    } cases[] = {
        {"CT created", created(0, QStringLiteral("1.2.9.1"), study), 0x0000, nullptr},
        // Cut at its NUL, it is the CT's UID (a duplicate before).
        {"a NUL inside the Affected SOP Instance UID",
         created(1, QStringLiteral("1.2.9.1") + nul + QStringLiteral(".2"), study), 0x0117, "AffectedSOPInstanceUID"},
        // Cut at its NUL, it would end the CT's step.
        {"a NUL inside the Requested SOP Instance UID",
         discontinued(QStringLiteral("1.2.9.1") + nul + QStringLiteral(".3")), 0x0117, "RequestedSOPInstanceUID"},
        {"a NUL inside the Study Instance UID",
         created(2, QStringLiteral("1.2.9.3"), study + QStringLiteral(".") + nul + QStringLiteral("7")), 0x0106,
         "StudyInstanceUID"},
        {"MR created under a padded UID", created(1, QStringLiteral("1.2.9.2") + nul, study), 0x0000, nullptr},
        {"MR discontinued under a padded UID", discontinued(QStringLiteral("1.2.9.2") + nul), 0x0000, nullptr},
        {"XA created with a padded Study Instance UID", created(3, QStringLiteral("1.2.9.4"), study + nul), 0x0000,
         nullptr},
    };
    const QJsonArray responses = runPeerSteps(cases);
    ASSERT_EQ(responses.size(), int(std::size(cases)));
    for (int i = 0; i < responses.size(); ++i) {
        const QJsonObject response = responses[i].toObject();
        const QString comment = response.value(QStringLiteral("errorComment")).toString();
        EXPECT_EQ(response.value(QStringLiteral("status")).toInt(), cases[i].status) << cases[i].name;
        // Success rows name no attribute and their comment is not looked at; for the others the
        // comment has to name the right one of the three.
        if (cases[i].named) {
            EXPECT_TRUE(comment.contains(QLatin1String(cases[i].named)))
                << cases[i].name << ": " << comment.toStdString();
        }
    }
    EXPECT_EQ(stepStatus(procedure.steps[0].id), QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(stepStatus(procedure.steps[1].id), QStringLiteral("DISCONTINUED"));
    EXPECT_EQ(stepStatus(procedure.steps[2].id), QStringLiteral("SCHEDULED"));
    EXPECT_EQ(stepStatus(procedure.steps[3].id), QStringLiteral("IN_PROGRESS"));
    // Compares with the plain texts, so a UID stored with its padding would not be counted. Three
    // rows show that the padding was dropped from both instance UIDs and from the study UID.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_MPPS WHERE SOP_INSTANCE_UID IN (?, ?, ?) AND "
                                        "STUDY_UID = ?"),
                         {QStringLiteral("1.2.9.1"), QStringLiteral("1.2.9.2"), QStringLiteral("1.2.9.4"), study})
                  .toInt(),
              3);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_MPPS")), 3);
}

// A standard modality starts its step with a start date and time, and ends it with the end (and,
// when COMPLETED, the performed series) that an ended step must carry; an N-SET that leaves them
// out, or names a status the server does not follow, is refused with a comment that says why.
TEST_P(MwlServiceTest, EndingPerformedStepsMustCarryTheirFinalAttributes)
{
    const auto procedure = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                                QStringLiteral("ACC1"), {QStringLiteral("CT")}));
    const auto without = [](const char* status, const char* keyword) {
        // Starts from a complete set and takes out one keyword, so each case lacks a single
        // attribute.
        QJsonObject dataset = endedStepAttributes();
        dataset.remove(QLatin1String(keyword));
        dataset.insert(QStringLiteral("PerformedProcedureStepStatus"), QString::fromLatin1(status));
        return peerSet("$0", dataset);
    };
    // One step goes through the whole table. Each refusal has to leave it open, or the following
    // rows would meet an ended step and get another comment. In the comments (0040,0250) is the
    // end date, (0040,0251) the end time and (0040,0340) the performed series.
    const struct {
        const char* name;
        QJsonObject step;
        int status;
        const char* comment;  // a part of the Error Comment; empty: none
    } cases[] = {
        {"created with a start date and time",
         peerCreate(procedure, 0,
                    {{QStringLiteral("PerformedProcedureStepStatus"), QStringLiteral("IN PROGRESS")},
                     {QStringLiteral("PerformedProcedureStepStartDate"), QStringLiteral("20240105")},
                     {QStringLiteral("PerformedProcedureStepStartTime"), QStringLiteral("093512")}}),
         0x0000, ""},
        {"completed without an end date", without("COMPLETED", "PerformedProcedureStepEndDate"), 0x0110,
         "COMPLETED without (0040,0250)"},
        {"completed without an end time", without("COMPLETED", "PerformedProcedureStepEndTime"), 0x0110,
         "COMPLETED without (0040,0251)"},
        {"completed without performed series", without("COMPLETED", "PerformedSeriesSequence"), 0x0110,
         "COMPLETED without (0040,0340)"},
        {"completed with only a status",
         peerSet("$0", {{QStringLiteral("PerformedProcedureStepStatus"), QStringLiteral("COMPLETED")}}), 0x0110,
         "COMPLETED without (0040,0250) (0040,0251) (0040,0340)"},
        {"discontinued without an end time", without("DISCONTINUED", "PerformedProcedureStepEndTime"), 0x0110,
         "DISCONTINUED without (0040,0251)"},
        {"paused", peerSet("$0", {{QStringLiteral("PerformedProcedureStepStatus"), QStringLiteral("PAUSED")}}), 0x0110,
         "Unsupported Performed Procedure Step Status 'PAUSED'"},
        // A step abandoned before anything was acquired has no series.
        {"discontinued with its end and without performed series", without("DISCONTINUED", "PerformedSeriesSequence"),
         0x0000, ""},
    };
    StatusEvents events(eventSource);
    const QJsonArray responses = runPeerSteps(cases);
    ASSERT_EQ(responses.size(), int(std::size(cases)));
    for (int i = 0; i < responses.size(); ++i) {
        const QJsonObject response = responses[i].toObject();
        EXPECT_EQ(response.value(QStringLiteral("status")).toInt(), cases[i].status) << cases[i].name;
        EXPECT_EQ(response.value(QStringLiteral("errorComment")).toString(), QString::fromLatin1(cases[i].comment))
            << cases[i].name;
    }
    const int step = procedure.steps[0].id;
    EXPECT_EQ(stepStatus(step), QStringLiteral("DISCONTINUED"));
    // The start came as a separate date and time, 20240105 and 093512, and is stored as one text
    // with the two joined.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT PERFORMED_START_DATETIME FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = ?"),
                         {step})
                  .toString(),
              QStringLiteral("20240105093512"));
    // Eight requests but two events: the six refused N-SETs between the creation and the final one
    // are not heard of.
    EXPECT_EQ(events.raised(),
              (QStringList{QStringLiteral("ACC1 1.2.1 IN_PROGRESS"), QStringLiteral("ACC1 1.2.1 DISCONTINUED")}))
        << "refused changes are not announced";
}

namespace {

// One N-SET of a performed step: its attributes by keyword, the status answered, the Error Comment
// answered (empty: none) and the worklist step's status afterwards.
struct MppsSet {
    // Holds the status text as well when the N-SET sends one; without it the N-SET only adds
    // attributes.
    QJsonObject dataset;
    int status;
    const char* comment;
    // The spelling tells where the status came from: IN_PROGRESS is left from the N-CREATE, IN
    // PROGRESS was sent by an N-SET.
    const char* stepAfter;
};

// A performed step as a modality reports it: the attributes of its N-CREATE besides the step
// reference and status, then its N-SETs. A step `recordedBefore` lost what its N-CREATE sent, as
// a step recorded before the server kept the attributes of performed steps.
struct MppsSequence {
    const char* name;
    QJsonObject created;
    // Sent one after the other, each judged on what the accepted ones before it have left.
    std::vector<MppsSet> sets;
    // Last and with a default, so that only the cases that need it have to write it.
    bool recordedBefore = false;
};

// Takes pairs in braces, which lets the table below write its data sets by keyword in a line or
// two.
QJsonObject attributes(std::initializer_list<std::pair<const char*, QJsonValue>> values)
{
    QJsonObject object;
    for (const auto& [keyword, value] : values)
        object.insert(QLatin1String(keyword), value);
    return object;
}

QJsonObject joined(QJsonObject first, const QJsonObject& second)
{
    // On a shared keyword the second object wins, and a sequence is replaced whole and never
    // merged. joined(unknownYet, endDate) thus has a filled end date beside an empty end time and
    // an empty series.
    for (auto it = second.begin(); it != second.end(); ++it)
        first.insert(it.key(), it.value());
    return first;
}

}  // namespace

// The final state is checked on the performed step as a whole: its end and performed series may
// come with the N-CREATE, an earlier N-SET or the N-SET that ends it (top-level attributes replaced,
// sequences whole); a refused N-SET keeps nothing. COMPLETED needs the end date and time and a
// performed series, DISCONTINUED only the end (an abandoned step may have acquired nothing). A step
// recorded before the server kept these attributes may have had them in an N-SET then: only what
// its ending N-SET empties is missing.
TEST_P(MwlServiceTest, AnEndingStatusIsCheckedOnEverythingThePerformedStepReceived)
{
    const QJsonValue series = QJsonArray{attributes({{"SeriesInstanceUID", "1.2.1.1"}, {"Modality", "CT"}})};
    // The pieces are kept apart so that cases can spread them over the N-CREATE and the N-SETs and
    // leave out exactly one.
    const QJsonObject endDate = attributes({{"PerformedProcedureStepEndDate", "20240105"}});
    const QJsonObject endTime = attributes({{"PerformedProcedureStepEndTime", "101500"}});
    const QJsonObject end = joined(endDate, endTime);
    const QJsonObject withSeries = attributes({{"PerformedSeriesSequence", series}});
    const QJsonObject whole = joined(end, withSeries);
    // What a modality sends of them at creation: present and empty.
    const QJsonObject unknownYet = attributes({{"PerformedProcedureStepEndDate", ""},
                                               {"PerformedProcedureStepEndTime", ""},
                                               {"PerformedSeriesSequence", QJsonArray()}});
    // Adds the status last, so it replaces one that the data set may already hold. Without a
    // second argument it is an N-SET with nothing but a status.
    const auto status = [](const char* text, const QJsonObject& dataset = {}) {
        return joined(dataset, attributes({{"PerformedProcedureStepStatus", text}}));
    };
    // The reason a modality gives when the wrong entry was picked. Its presence must not stop a
    // step from being discontinued with no series.
    const QJsonObject incorrectEntry
        = attributes({{"PerformedProcedureStepDiscontinuationReasonCodeSequence",
                       QJsonArray{attributes({{"CodeValue", "110514"},
                                              {"CodingSchemeDesignator", "DCM"},
                                              {"CodeMeaning", "Incorrect worklist entry selected"}})}}});
    const char* inProgress = "IN_PROGRESS";
    // In "pieces of each" the date comes at creation, the time with the first N-SET and the series
    // with the last, and only together do they allow COMPLETED. In "keeps nothing" the first N-SET
    // brings the end but no series; the second brings the series and is told that date and time
    // are lacking, so the end from the refused one was not kept.
    const MppsSequence sequences[] = {
        {"completed after an N-SET that brought the end and series",
         unknownYet,
         {{whole, 0x0000, "", inProgress}, {status("COMPLETED"), 0x0000, "", "COMPLETED"}}},
        {"completed with everything in the N-CREATE", whole, {{status("COMPLETED"), 0x0000, "", "COMPLETED"}}},
        {"completed with everything in the ending N-SET",
         unknownYet,
         {{status("COMPLETED", whole), 0x0000, "", "COMPLETED"}}},
        {"completed from pieces of each",
         endDate,
         {{status("IN PROGRESS", endTime), 0x0000, "", "IN PROGRESS"},
          {status("COMPLETED", withSeries), 0x0000, "", "COMPLETED"}}},
        {"completed without a performed series",
         unknownYet,
         {{end, 0x0000, "", inProgress}, {status("COMPLETED"), 0x0110, "COMPLETED without (0040,0340)", inProgress}}},
        {"completed with the series emptied by the ending N-SET",
         whole,
         {{status("COMPLETED", attributes({{"PerformedSeriesSequence", QJsonArray()}})), 0x0110,
           "COMPLETED without (0040,0340)", inProgress}}},
        {"completed with the end date emptied by the ending N-SET",
         unknownYet,
         {{whole, 0x0000, "", inProgress},
          {status("COMPLETED", attributes({{"PerformedProcedureStepEndDate", ""}})), 0x0110,
           "COMPLETED without (0040,0250)", inProgress}}},
        {"a refused N-SET keeps nothing",
         unknownYet,
         {{status("COMPLETED", end), 0x0110, "COMPLETED without (0040,0340)", inProgress},
          {status("COMPLETED", withSeries), 0x0110, "COMPLETED without (0040,0250) (0040,0251)", inProgress}}},
        {"discontinued with an empty performed series",
         unknownYet,
         {{status("DISCONTINUED", joined(end, incorrectEntry)), 0x0000, "", "DISCONTINUED"}}},
        {"discontinued after an N-SET that brought the end",
         {},
         {{end, 0x0000, "", inProgress}, {status("DISCONTINUED"), 0x0000, "", "DISCONTINUED"}}},
        {"discontinued with its series", unknownYet, {{status("DISCONTINUED", whole), 0x0000, "", "DISCONTINUED"}}},
        {"discontinued without an end time",
         unknownYet,
         {{endDate, 0x0000, "", inProgress},
          {status("DISCONTINUED"), 0x0110, "DISCONTINUED without (0040,0251)", inProgress}}},
        // Recorded before: what came before was not kept, so only what the N-SET empties is missing.
        {"recorded before, completed with only a status",
         whole,
         {{status("COMPLETED"), 0x0000, "", "COMPLETED"}},
         true},
        {"recorded before, completed with only a status after an N-SET that brought something else",
         whole,
         {{attributes({{"PerformedProcedureStepDescription", "chest"}}), 0x0000, "", inProgress},
          {status("COMPLETED"), 0x0000, "", "COMPLETED"}},
         true},
        {"recorded before, discontinued with only a status",
         whole,
         {{status("DISCONTINUED"), 0x0000, "", "DISCONTINUED"}},
         true},
        {"recorded before, completed with the end time and series emptied by the ending N-SET",
         whole,
         {{status("COMPLETED", joined(unknownYet, endDate)), 0x0110, "COMPLETED without (0040,0251) (0040,0340)",
           inProgress}},
         true},
        {"recorded before, paused",
         whole,
         {{status("PAUSED"), 0x0110, "Unsupported Performed Procedure Step Status 'PAUSED'", inProgress}},
         true},
        {"recorded before, completed with everything",
         {},
         {{status("COMPLETED", whole), 0x0000, "", "COMPLETED"}},
         true},
        {"recorded before, completed after an N-SET that brought the end and series",
         whole,
         {{whole, 0x0000, "", inProgress}, {status("COMPLETED"), 0x0000, "", "COMPLETED"}},
         true},
    };
    const int count = int(std::size(sequences));
    QStringList modalities;
    // Each sequence gets a worklist step of its own, so one that ends its step has no effect on
    // the others.
    for (int i = 0; i < count; ++i)
        modalities << QStringLiteral("CT");
    const auto procedure = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                                QStringLiteral("ACC1"), modalities));

    QJsonArray creates;
    // Sequence i uses step i, and response i below brings its UID; the three lists share this
    // index throughout.
    for (int i = 0; i < count; ++i)
        creates << peerCreate(procedure, i, status("IN PROGRESS", sequences[i].created));
    const NServicePeer peer(port, mwlServiceTestPeerTitle, mwlServiceTestOwnTitle);
    const NServicePeer::Outcome created = peer.run(creates);
    ASSERT_TRUE(created.failure.isEmpty()) << created.failure.toStdString();
    ASSERT_EQ(created.responses.size(), count);
    QStringList uids;
    for (int i = 0; i < count; ++i) {
        const QJsonObject response = created.responses[i].toObject();
        // Stops the test, since each N-SET that follows refers to a UID answered here.
        ASSERT_EQ(response.value(QStringLiteral("status")).toInt(), 0x0000) << sequences[i].name;
        uids << response.value(QStringLiteral("sopInstance")).toString();
        // Clearing the column gives the row the form it had before attributes were kept. For the
        // others the column must be filled, or the cases would pass for the wrong reason, as rows
        // without kept attributes are judged more mildly.
        if (sequences[i].recordedBefore)
            db->exec(QStringLiteral("UPDATE DICOM_MPPS SET DATASET = NULL WHERE SOP_INSTANCE_UID = ?"), {uids[i]});
        else
            EXPECT_FALSE(
                db->scalar(QStringLiteral("SELECT DATASET FROM DICOM_MPPS WHERE SOP_INSTANCE_UID = ?"), {uids[i]})
                    .isNull())
                << sequences[i].name;
    }

    // Round r sends the r-th N-SET of each performed step that has one, so that the worklist step
    // is seen after each of them.
    for (size_t round = 0;; ++round) {
        QJsonArray sets;
        // Maps the position in this round's answers back to the sequence. If sequences 0 and 3
        // alone had a second N-SET, answer 1 of that round would belong to sequence 3.
        std::vector<int> sent;
        for (int i = 0; i < count; ++i) {
            if (round >= sequences[i].sets.size())
                continue;
            sets << peerSet(uids[i].toLatin1().constData(), sequences[i].sets[round].dataset);
            sent.push_back(i);
        }
        if (sent.empty())
            break;
        // A new run for each round. References such as "$0" do not reach across runs, so the
        // N-SETs name the UIDs collected above.
        const NServicePeer::Outcome answered = peer.run(sets);
        ASSERT_TRUE(answered.failure.isEmpty()) << answered.failure.toStdString();
        ASSERT_EQ(answered.responses.size(), int(sent.size()));
        for (size_t j = 0; j < sent.size(); ++j) {
            const MppsSequence& sequence = sequences[sent[j]];
            const MppsSet& expected = sequence.sets[round];
            const QJsonObject response = answered.responses[int(j)].toObject();
            EXPECT_EQ(response.value(QStringLiteral("status")).toInt(), expected.status)
                << sequence.name << ", N-SET " << round + 1;
            EXPECT_EQ(response.value(QStringLiteral("errorComment")).toString(), QString::fromLatin1(expected.comment))
                << sequence.name << ", N-SET " << round + 1;
            // Read before the next round starts, so a step that moved too early, or moved on a
            // refused N-SET, is found at that N-SET and not hidden by a later one.
            EXPECT_EQ(stepStatus(procedure.steps[sent[j]].id), QString::fromLatin1(expected.stepAfter))
                << sequence.name << ", N-SET " << round + 1;
        }
    }
}

// Runs each test above once for either SQL dialect, as locks, text comparison and placeholders are
// handled by the server in use.
INSTANTIATE_FOR_BOTH_DIALECTS(MwlServiceTest);

// The same on a database server of the test's own, which the test stops.
using MwlOutageTest = OnOwnServers<MwlServiceTest>;

TEST_P(MwlOutageTest, ADatabaseOutageIsAFailureNotAnEmptyAnswer)
{
    stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"), QStringLiteral("ACC1"),
                         {QStringLiteral("CT")}));
    // Stopped after SetUp, so the service is already listening and knows its peers. The
    // association is still accepted and the failure comes from the search itself.
    ASSERT_TRUE(ownServers.stopServer(GetParam()));
    const FindAnswer answer = find({QStringLiteral("PatientID")});
    // An empty list that ended in success would tell the modality that nothing is planned. The
    // final status has to be a failure, so that the two cannot be confused.
    EXPECT_TRUE(answer.responses.empty());
    EXPECT_TRUE(answer.finalStatusIs("Failed: UnableToProcess")) << answer.tool.output.toStdString();
}

// An outage reaches the service through a different driver for each dialect, and both must end in
// the same DIMSE status.
INSTANTIATE_FOR_BOTH_DIALECTS(MwlOutageTest);
