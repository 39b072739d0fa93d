#include "OnOwnServers.h"
#include "StoreServiceSetup.h"
#include "TestScu.h"
#include "UpsCreateAttributes.h"

#include "dicom/AETitle.h"
#include "dimse/UPSService.h"
#include "settings/RegionalPacsSettings.h"
#include "support/FreePort.h"
#include "support/TestDatabase.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

const QString upsServiceTestOwnTitle = QStringLiteral("PACS_TEST");
const QString performerTitle = QStringLiteral("PERFORMER");
// The upstream archive, the one peer allowed to read workitems with N-GET.
const QString archiveTitle = QStringLiteral("ARCHIVE");
const std::string push = UID_UnifiedProcedureStepPushSOPClass;
const std::string pull = UID_UnifiedProcedureStepPullSOPClass;
const char* const transactionA = "1.2.826.0.1.7.1";
const char* const transactionB = "1.2.826.0.1.7.2";

QString text(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    item.findAndGetOFStringArray(tag, value);
    return QString::fromUtf8(value.c_str());
}

// The UPS service on a test database of either server, with a performer allowed to create,
// change, query and cancel workitems, and the upstream archive on this machine to read them.
class UpsServiceTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(prepareServiceDatabase(db, GetParam(), servers(), dir, upsServiceTestOwnTitle, performerTitle,
                                                       AERights::Find | AERights::Mwl | AERights::Store));
        ASSERT_TRUE(RegionalPacsSettings::instance()->setAeTitle(archiveTitle, nullptr));
        ASSERT_TRUE(RegionalPacsSettings::instance()->setAddress(QStringLiteral("127.0.0.1"), nullptr));
        port = freeTcpPort();
        service = std::make_unique<UPSService>(false);
        ASSERT_TRUE(service->startListener(port) && waitUntilPortTaken(port));
        ASSERT_NO_FATAL_FAILURE(connect(performer, performerTitle));
        ASSERT_NO_FATAL_FAILURE(connect(archive, archiveTitle));
    }

    void TearDown() override
    {
        performer.release();
        archive.release();
    }

    virtual const TestServices& servers() const { return TestServices::shared(); }

    void connect(TestScu& scu, const QString& title) const
    {
        ASSERT_TRUE(scu.connect(port, title, upsServiceTestOwnTitle,
                                {{push, {UID_LittleEndianImplicitTransferSyntax}},
                                 {pull, {UID_LittleEndianImplicitTransferSyntax}}})
                        .good());
    }

    // N-CREATE under the UID (none: the server chooses); the status and the UID the response names.
    std::pair<Uint16, QString> create(const char* uid, const Workitem& workitem = Workitem())
    {
        const auto dataset = nCreateAttributes(workitem);
        T_DIMSE_Message response{};
        EXPECT_TRUE(performer.create(push, uid, *dataset, response).good());
        EXPECT_EQ(response.CommandField, DIMSE_N_CREATE_RSP);
        return {responseStatus(response), QString::fromLatin1(response.msg.NCreateRSP.AffectedSOPInstanceUID)};
    }

    QString created(const Workitem& workitem = Workitem())
    {
        const auto [status, uid] = create(nullptr, workitem);
        EXPECT_EQ(status, 0x0000);
        return uid;
    }

    Uint16 action(const QString& uid, Uint16 actionType, DcmDataset& information)
    {
        T_DIMSE_Message response{};
        EXPECT_TRUE(performer.action(push, uid, actionType, information, response).good());
        EXPECT_EQ(response.CommandField, DIMSE_N_ACTION_RSP);
        return responseStatus(response);
    }

    // Change UPS State; a null Transaction UID leaves the element out.
    Uint16 changeState(const QString& uid, const char* transactionUid, const char* state)
    {
        DcmDataset information;
        if (transactionUid)
            information.putAndInsertString(DCM_TransactionUID, transactionUid);
        information.putAndInsertString(DCM_ProcedureStepState, state);
        return action(uid, 1, information);
    }

    // Request UPS Cancel, with everything a complete request names or with its reason only.
    Uint16 cancel(const QString& uid, bool complete)
    {
        DcmDataset information;
        information.putAndInsertString(DCM_ReasonForCancellation, "Patient left");
        if (complete) {
            information.putAndInsertString(DCM_ContactDisplayName, "Desk");
            information.putAndInsertString(DCM_ContactURI, "tel:100");
            DcmItem* code = nullptr;
            if (information.findOrCreateSequenceItem(DCM_ProcedureStepDiscontinuationReasonCodeSequence, code, -2)
                    .good()) {
                code->putAndInsertString(DCM_CodeValue, "110514");
                code->putAndInsertString(DCM_CodingSchemeDesignator, "DCM");
                code->putAndInsertString(DCM_CodeMeaning, "Incorrect worklist entry selected");
            }
        }
        return action(uid, 2, information);
    }

    // N-SET of the priority; a null Transaction UID leaves the element out.
    Uint16 setPriority(const QString& uid, const char* transactionUid, const char* priority)
    {
        T_DIMSE_Message request{};
        request.CommandField = DIMSE_N_SET_RQ;
        T_DIMSE_N_SetRQ& set = request.msg.NSetRQ;
        OFStandard::strlcpy(set.RequestedSOPClassUID, push.c_str(), sizeof(set.RequestedSOPClassUID));
        OFStandard::strlcpy(set.RequestedSOPInstanceUID, uid.toLatin1().constData(),
                            sizeof(set.RequestedSOPInstanceUID));
        set.DataSetType = DIMSE_DATASET_PRESENT;
        DcmDataset modifications;
        modifications.putAndInsertString(DCM_ScheduledProcedureStepPriority, priority);
        if (transactionUid)
            modifications.putAndInsertString(DCM_TransactionUID, transactionUid);
        T_DIMSE_Message response{};
        EXPECT_TRUE(performer.request(push, request, &modifications, response).good());
        EXPECT_EQ(response.CommandField, DIMSE_N_SET_RSP);
        return responseStatus(response);
    }

    // N-GET by the upstream archive: the status and the data set answered.
    std::pair<Uint16, std::unique_ptr<DcmDataset>> get(const QString& uid)
    {
        T_DIMSE_Message response{};
        std::unique_ptr<DcmDataset> dataset;
        EXPECT_TRUE(archive.get(push, uid, response, dataset).good());
        EXPECT_EQ(response.CommandField, DIMSE_N_GET_RSP);
        return {responseStatus(response), std::move(dataset)};
    }

    QString answeredState(const QString& uid)
    {
        const auto [status, dataset] = get(uid);
        EXPECT_EQ(status, 0x0000);
        return dataset ? text(*dataset, DCM_ProcedureStepState) : QString();
    }

    QVariant column(const QString& uid, const char* name) const
    {
        return db->scalar(
            QStringLiteral("SELECT %1 FROM UNIFIED_PROCEDURE_STEP WHERE INSTANCE_UID = ?").arg(QLatin1String(name)),
            {uid});
    }

    // The SOP Instance UIDs a C-FIND with the identifier answers, after a successful end.
    QSet<QString> found(DcmDataset& identifier)
    {
        TestScu::FindAnswer answer;
        EXPECT_TRUE(performer.find(pull, identifier, answer).good());
        EXPECT_EQ(answer.status, 0x0000);
        QSet<QString> uids;
        for (const auto& match : answer.matches)
            uids << text(*match, DCM_SOPInstanceUID);
        return uids;
    }

    QSet<QString> found(const std::vector<std::pair<DcmTagKey, std::string>>& keys)
    {
        DcmDataset identifier;
        identifier.putAndInsertString(DCM_SOPInstanceUID, "");
        for (const auto& [tag, value] : keys)
            identifier.putAndInsertString(tag, value.c_str());
        return found(identifier);
    }

    // A C-FIND with the one key ends with a failure and no match.
    void expectFailedSearch(const DcmTagKey& tag, const char* value)
    {
        DcmDataset identifier;
        identifier.putAndInsertString(tag, value);
        TestScu::FindAnswer answer;
        ASSERT_TRUE(performer.find(pull, identifier, answer).good());
        EXPECT_TRUE(answer.matches.empty());
        EXPECT_EQ(answer.status, 0xC000);
    }

    // The same with one key inside the first item of a sequence.
    QSet<QString> foundInItem(const DcmTagKey& sequence, const DcmTagKey& tag, const char* value)
    {
        DcmDataset identifier;
        DcmItem* item = nullptr;
        EXPECT_TRUE(identifier.findOrCreateSequenceItem(sequence, item, -2).good());
        if (item)
            item->putAndInsertString(tag, value);
        return found(identifier);
    }

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<UPSService> service;
    quint16 port = 0;
    TestScu performer;
    TestScu archive;
};

}  // namespace

TEST_P(UpsServiceTest, CreatedWorkitemsAreScheduledUnderTheUidTheResponseNames)
{
    const auto [givenStatus, givenUid] = create("1.2.826.0.1.8.1");
    EXPECT_EQ(givenStatus, 0x0000);
    EXPECT_EQ(givenUid, QStringLiteral("1.2.826.0.1.8.1"));
    const auto [chosenStatus, chosenUid] = create(nullptr);
    EXPECT_EQ(chosenStatus, 0x0000);
    EXPECT_TRUE(chosenUid.startsWith(QStringLiteral(SITE_INSTANCE_UID_ROOT ".")));

    for (const QString& uid : {givenUid, chosenUid}) {
        EXPECT_EQ(column(uid, "STEP_STATUS").toString(), QStringLiteral("SCHEDULED"));
        EXPECT_TRUE(column(uid, "TRANSACTION_UID").isNull());
        const auto [status, dataset] = get(uid);
        ASSERT_EQ(status, 0x0000);
        ASSERT_TRUE(dataset);
        EXPECT_EQ(text(*dataset, DCM_SOPInstanceUID), uid);
        EXPECT_EQ(text(*dataset, DCM_ProcedureStepState), QStringLiteral("SCHEDULED"));
        EXPECT_EQ(text(*dataset, DCM_PatientName), QStringLiteral("DOE^JANE"));
        EXPECT_EQ(text(*dataset, DCM_ScheduledProcedureStepPriority), QStringLiteral("MEDIUM"));
        EXPECT_FALSE(dataset->tagExistsWithValue(DCM_TransactionUID));
        DcmItem* performed = nullptr;
        ASSERT_TRUE(
            dataset->findAndGetSequenceItem(DCM_UnifiedProcedureStepPerformedProcedureSequence, performed, 0).good());
        EXPECT_EQ(text(*performed, DCM_ScheduledProcedureStepStartDateTime), QStringLiteral("20240315083000"));
    }
    // A workitem UID names one workitem.
    EXPECT_EQ(create("1.2.826.0.1.8.1").first, 0x0110);
}

TEST_P(UpsServiceTest, RequestsThatCannotCreateAWorkitemStoreNothing)
{
    Workitem inProgress;
    inProgress.state = "IN PROGRESS";
    Workitem owned;
    owned.transactionUid = std::string(transactionA);
    const struct {
        const char* name;
        Workitem workitem;
        Uint16 status;
    } cases[] = {
        {"state other than scheduled", inProgress, 0xC309},
        {"transaction UID given", owned, 0x0110},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(create("1.2.826.0.1.8.2", testCase.workitem).first, testCase.status) << testCase.name;
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")).toInt(), 0);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC")).toInt(), 0);

    // Without the Transaction UID element the request lacks a required attribute and the association ends.
    Workitem incomplete;
    incomplete.transactionUid.reset();
    EXPECT_EQ(create("1.2.826.0.1.8.3", incomplete).first, 0x0120);
    EXPECT_TRUE(performer.waitForServerEnd(10).bad());
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")).toInt(), 0);
}

TEST_P(UpsServiceTest, TheOwnerAloneMovesAClaimedWorkitemToItsEnd)
{
    const QString uid = created();
    const struct {
        const char* name;
        std::function<Uint16()> request;
        Uint16 status;
        const char* stored;
    } steps[] = {
        {"claim without transaction UID", [&] { return changeState(uid, nullptr, "IN PROGRESS"); }, 0xC301,
         "SCHEDULED"},
        {"claim with A (DICOM spelling)", [&] { return changeState(uid, transactionA, "IN PROGRESS"); }, 0x0000,
         "IN_PROGRESS"},
        {"claim with B", [&] { return changeState(uid, transactionB, "IN_PROGRESS"); }, 0xC302, "IN_PROGRESS"},
        {"set with A", [&] { return setPriority(uid, transactionA, "HIGH"); }, 0x0000, "IN_PROGRESS"},
        {"set without transaction UID", [&] { return setPriority(uid, nullptr, "LOW"); }, 0xC301, "IN_PROGRESS"},
        {"set with B", [&] { return setPriority(uid, transactionB, "LOW"); }, 0xC301, "IN_PROGRESS"},
        {"complete with B", [&] { return changeState(uid, transactionB, "COMPLETED"); }, 0x0110, "IN_PROGRESS"},
        {"back to scheduled", [&] { return changeState(uid, transactionA, "SCHEDULED"); }, 0x0110, "IN_PROGRESS"},
        {"complete with A", [&] { return changeState(uid, transactionA, "COMPLETED"); }, 0x0000, "COMPLETED"},
        {"complete again", [&] { return changeState(uid, transactionA, "COMPLETED"); }, 0xB306, "COMPLETED"},
        {"cancel a completed one", [&] { return changeState(uid, transactionA, "CANCELED"); }, 0xC300, "COMPLETED"},
        {"set a completed one", [&] { return setPriority(uid, transactionA, "LOW"); }, 0xC300, "COMPLETED"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(step.request(), step.status) << step.name;
        EXPECT_EQ(column(uid, "STEP_STATUS").toString(), QLatin1String(step.stored)) << step.name;
    }
    EXPECT_EQ(column(uid, "TRANSACTION_UID").toString(), QLatin1String(transactionA));
    EXPECT_EQ(column(uid, "PRIORITY").toString(), QStringLiteral("HIGH"));
    EXPECT_EQ(answeredState(uid), QStringLiteral("COMPLETED"));
}

TEST_P(UpsServiceTest, AScheduledWorkitemIsChangedOnlyWithoutTransactionUidAndNeverCompleted)
{
    const QString uid = created();
    EXPECT_EQ(changeState(uid, transactionA, "COMPLETED"), 0xC310);
    EXPECT_EQ(setPriority(uid, transactionA, "LOW"), 0xC310);
    EXPECT_EQ(setPriority(uid, nullptr, "HIGH"), 0x0000);
    EXPECT_EQ(column(uid, "STEP_STATUS").toString(), QStringLiteral("SCHEDULED"));
    EXPECT_EQ(column(uid, "PRIORITY").toString(), QStringLiteral("HIGH"));
    EXPECT_TRUE(column(uid, "TRANSACTION_UID").isNull());
    // Every other attribute stays as it was.
    EXPECT_EQ(column(uid, "STEP_DESCRIPTION").toString(), QStringLiteral("CT chest"));
    EXPECT_EQ(column(uid, "PERFORMER_NAME").toString(), QStringLiteral("SMITH^ANN"));
    EXPECT_EQ(column(uid, "START_DATE").toString(), QStringLiteral("20240315"));
    EXPECT_EQ(answeredState(uid), QStringLiteral("SCHEDULED"));
}

TEST_P(UpsServiceTest, CancelRequestsNeedNoTransactionUid)
{
    const QString scheduled = created();
    EXPECT_EQ(cancel(scheduled, false), 0x0000);
    EXPECT_EQ(column(scheduled, "STEP_STATUS").toString(), QStringLiteral("CANCELED"));
    EXPECT_TRUE(column(scheduled, "TRANSACTION_UID").isNull());
    EXPECT_EQ(column(scheduled, "UPCS_CODE_VALUE").toString(), QStringLiteral("121726"));
    EXPECT_EQ(cancel(scheduled, true), 0xB304);

    const QString owned = created();
    ASSERT_EQ(changeState(owned, transactionA, "IN_PROGRESS"), 0x0000);
    EXPECT_EQ(cancel(owned, true), 0x0000);
    EXPECT_EQ(column(owned, "STEP_STATUS").toString(), QStringLiteral("CANCELED"));
    EXPECT_EQ(column(owned, "TRANSACTION_UID").toString(), QLatin1String(transactionA));
    EXPECT_EQ(column(owned, "UPCS_CODE_VALUE").toString(), QStringLiteral("110514"));
    const auto [status, dataset] = get(owned);
    ASSERT_TRUE(dataset);
    DcmItem* progress = nullptr;
    ASSERT_TRUE(dataset->findAndGetSequenceItem(DCM_ProcedureStepProgressInformationSequence, progress, 0).good());
    DcmItem* reason = nullptr;
    ASSERT_TRUE(progress->findAndGetSequenceItem(DCM_ProcedureStepDiscontinuationReasonCodeSequence, reason, 0).good());
    EXPECT_EQ(text(*reason, DCM_CodeValue), QStringLiteral("110514"));

    const QString completed = created();
    ASSERT_EQ(changeState(completed, transactionA, "IN_PROGRESS"), 0x0000);
    ASSERT_EQ(changeState(completed, transactionA, "COMPLETED"), 0x0000);
    EXPECT_EQ(cancel(completed, true), 0xC311);
    EXPECT_EQ(column(completed, "STEP_STATUS").toString(), QStringLiteral("COMPLETED"));
}

TEST_P(UpsServiceTest, AnUnknownWorkitemOrActionIsRefused)
{
    const QString unknown = QStringLiteral("1.2.826.0.1.8.99");
    EXPECT_EQ(changeState(unknown, transactionA, "IN_PROGRESS"), 0xC307);
    EXPECT_EQ(cancel(unknown, false), 0xC307);
    EXPECT_EQ(setPriority(unknown, nullptr, "LOW"), 0xC307);
    EXPECT_EQ(get(unknown).first, 0xC307);
    DcmDataset none;
    EXPECT_EQ(action(created(), 3, none), 0x0123);
}

TEST_P(UpsServiceTest, SearchesMatchStoredStateDateAndPerformer)
{
    Workitem early;
    early.startDateTime = "20240301090000";
    early.performer = "JONES^BOB";
    const QString first = created(early);
    Workitem late;
    late.startDateTime = "20240320090000";
    const QString second = created(late);
    const QString running = created(late);
    ASSERT_EQ(changeState(running, transactionA, "IN_PROGRESS"), 0x0000);

    EXPECT_EQ(found({}), (QSet<QString>{first, second, running}));
    EXPECT_EQ(found({{DCM_ProcedureStepState, "SCHEDULED"}}), (QSet<QString>{first, second}));
    EXPECT_EQ(found({{DCM_ProcedureStepState, "IN PROGRESS"}}), QSet<QString>{running});
    EXPECT_EQ(found({{DCM_ProcedureStepState, "IN_PROGRESS"}}), QSet<QString>{running});
    EXPECT_EQ(found({{DCM_PatientName, "NOBODY"}}), QSet<QString>());

    EXPECT_EQ(foundInItem(DCM_ScheduledHumanPerformersSequence, DCM_HumanPerformerName, "JONES^BOB"),
              QSet<QString>{first});
    EXPECT_EQ(foundInItem(DCM_UnifiedProcedureStepPerformedProcedureSequence, DCM_ScheduledProcedureStepStartDateTime,
                          "20240320090000"),
              (QSet<QString>{second, running}));

    // The running workitem is answered in DICOM's spelling.
    TestScu::FindAnswer runningAnswer;
    DcmDataset byState;
    byState.putAndInsertString(DCM_ProcedureStepState, "IN PROGRESS");
    ASSERT_TRUE(performer.find(pull, byState, runningAnswer).good());
    ASSERT_EQ(runningAnswer.matches.size(), 1u);
    EXPECT_EQ(text(*runningAnswer.matches.front(), DCM_ProcedureStepState), QStringLiteral("IN PROGRESS"));
    EXPECT_EQ(answeredState(running), QStringLiteral("IN PROGRESS"));
}

TEST_P(UpsServiceTest, AQueryRetrieveLevelEndsTheSearchWithAFailure)
{
    created();
    expectFailedSearch(DCM_QueryRetrieveLevel, "STUDY");
}

INSTANTIATE_FOR_BOTH_DIALECTS(UpsServiceTest);

// The same on a database server of the test's own, which the test stops.
using UpsOutageTest = OnOwnServers<UpsServiceTest>;

TEST_P(UpsOutageTest, ADatabaseOutageIsAFailureNotAnEmptyAnswer)
{
    created();
    ASSERT_TRUE(ownServers.stopServer(GetParam()));
    expectFailedSearch(DCM_PatientName, "");
}

INSTANTIATE_FOR_BOTH_DIALECTS(UpsOutageTest);
