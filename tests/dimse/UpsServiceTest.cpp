/*
 * Drives the UPS service over DIMSE associations and checks its response statuses, its answers and
 * the rows it stores. The fixture prepares a database, starts the listener and connects two DCMTK
 * clients: the performer, which changes and searches workitems, and the archive, which reads them.
 * Other tests send a list of JSON requests through UpsNodePeer and find each result by its
 * request's position. Refusals are mostly checked twice, by the status and by the state left
 * behind. The tests run for both SQL dialects, and the outage test runs on database servers it may
 * stop.
 */
#include "OnOwnServers.h"
#include "StoreServiceSetup.h"
#include "TestScu.h"
#include "UpsCreateAttributes.h"
#include "UpsNodePeer.h"

#include "support/StoredPeers.h"
#include "dicom/records/AETitle.h"
#include "dimse/AETitlesCache.h"
#include "dimse/UPSService.h"
#include "settings/RegionalArchiveSettings.h"
#include "support/FreePort.h"
#include "support/TestDatabase.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

const QString upsServiceTestOwnTitle = QStringLiteral("PACS_TEST");
const QString performerTitle = QStringLiteral("PERFORMER");
// The regional archive, which may use every command.
const QString archiveTitle = QStringLiteral("ARCHIVE");
const std::string push = UID_UnifiedProcedureStepPushSOPClass;
const std::string pull = UID_UnifiedProcedureStepPullSOPClass;
// In these tests A is the Transaction UID that claims a workitem, and B that of a rival who does
// not own it.
const char* const transactionA = "1.2.826.0.1.7.1";
const char* const transactionB = "1.2.826.0.1.7.2";

// Several values come back joined by backslashes. An absent element and an empty one both give an
// empty text, so tests that must tell them apart ask the data set itself.
QString text(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    item.findAndGetOFStringArray(tag, value);
    return QString::fromUtf8(value.c_str());
}

// The UPS service on a test database of either server, with a performer allowed to create,
// change, query and cancel workitems, and the regional archive on this machine to read them.
class UpsServiceTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The order matters: the database and its peers come first, then the archive's settings, the
    // reload of the titles, the listener and last the associations. The fatal-failure wrappers are
    // needed because an ASSERT inside a called function only leaves that function, and the setup
    // would otherwise go on.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(prepareServiceDatabase(db, GetParam(), servers(), dir, upsServiceTestOwnTitle,
                                                       performerTitle,
                                                       AERights::Find | AERights::Mwl | AERights::Store));
        ASSERT_TRUE(RegionalArchiveSettings::instance()->setAeTitle(archiveTitle));
        ASSERT_TRUE(RegionalArchiveSettings::instance()->setAddress(QStringLiteral("127.0.0.1")));
        m_peers.reload();
        port = freeTcpPort();
        service = std::make_unique<UPSService>(m_peers, false);
        // The associations below are opened only once the port is seen taken, so that they don't
        // race the listener's start.
        ASSERT_TRUE(service->startListener(port) && waitUntilPortTaken(port));
        ASSERT_NO_FATAL_FAILURE(connect(performer, performerTitle));
        ASSERT_NO_FATAL_FAILURE(connect(archive, archiveTitle));
    }

    void TearDown() override
    {
        // The associations end here, while the service and the database behind them still exist.
        performer.release();
        archive.release();
    }

    // Virtual, so that a derived fixture can run the same setup on other database servers.
    virtual const TestServices& servers() const { return TestServices::shared(); }

    void connect(TestScu& scu, const QString& title) const
    {
        // Only UPS Push and UPS Pull are proposed, each with implicit VR little endian, so the
        // helpers below have to send every command under one of these two classes.
        ASSERT_TRUE(scu.connect(port, title, upsServiceTestOwnTitle,
                                {{push, {UID_LittleEndianImplicitTransferSyntax}},
                                 {pull, {UID_LittleEndianImplicitTransferSyntax}}})
                        .good());
    }

    // N-CREATE under the UID (none: the server chooses); the status and the UID the response names.
    std::pair<Uint16, QString> create(const char* uid, const Workitem& workitem = Workitem())
    {
        // A transport failure or a wrong response type is recorded without ending the test, so
        // callers still get a pair to compare.
        const auto dataset = nCreateAttributes(workitem);
        T_DIMSE_Message response{};
        EXPECT_TRUE(performer.create(push, uid, *dataset, response).good());
        EXPECT_EQ(response.CommandField, DIMSE_N_CREATE_RSP);
        // `msg` is a union: the check of CommandField above tells that its N-CREATE response is
        // the member that was filled.
        return {responseStatus(response), QString::fromLatin1(response.msg.NCreateRSP.AffectedSOPInstanceUID)};
    }

    QString created(const Workitem& workitem = Workitem())
    {
        // The null UID leaves the choice to the service, so each call can make a separate workitem
        // without the tests having to agree on UIDs.
        const auto [status, uid] = create(nullptr, workitem);
        EXPECT_EQ(status, 0x0000);
        return uid;
    }

    Uint16 action(const QString& uid, Uint16 actionType, DcmDataset& information)
    {
        // Goes out under UPS Push whatever the action. The callers pass type 1 to change the
        // state, 2 to request a cancel, and 3 as a type the service refuses.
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
        // The state is sent as spelled by the caller; the tests use both "IN PROGRESS" and
        // "IN_PROGRESS".
        information.putAndInsertString(DCM_ProcedureStepState, state);
        return action(uid, 1, information);
    }

    // Request UPS Cancel, with everything a complete request names or with its reason only.
    Uint16 cancel(const QString& uid, bool complete)
    {
        DcmDataset information;
        information.putAndInsertString(DCM_ReasonForCancellation, "Patient left");
        // The short form leaves out the contact and the coded reason, which lets a test check that
        // no reason code is stored without one.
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

    // N-SET under the given SOP class of what fill puts into the modification list.
    Uint16 nSet(const std::string& sopClass, const QString& uid, const std::function<void(DcmDataset&)>& fill)
    {
        // The request is zeroed first, so the fields not set below go out as zero. strlcpy cuts a
        // UID to the field's size and keeps it terminated.
        T_DIMSE_Message request{};
        request.CommandField = DIMSE_N_SET_RQ;
        T_DIMSE_N_SetRQ& set = request.msg.NSetRQ;
        OFStandard::strlcpy(set.RequestedSOPClassUID, sopClass.c_str(), sizeof(set.RequestedSOPClassUID));
        OFStandard::strlcpy(set.RequestedSOPInstanceUID, uid.toLatin1().constData(),
                            sizeof(set.RequestedSOPInstanceUID));
        // Announces the modification list in the command; the peer reads a data set after a
        // command only when the command says there is one.
        set.DataSetType = DIMSE_DATASET_PRESENT;
        DcmDataset modifications;
        // The list holds only what `fill` inserts, so a Transaction UID is sent just when the
        // caller's function adds it.
        fill(modifications);
        T_DIMSE_Message response{};
        EXPECT_TRUE(performer.request(sopClass, request, &modifications, response).good());
        EXPECT_EQ(response.CommandField, DIMSE_N_SET_RSP);
        return responseStatus(response);
    }

    // N-SET of the priority; a null Transaction UID leaves the element out.
    Uint16 setPriority(const QString& uid, const char* transactionUid, const char* priority)
    {
        // Capturing by reference is sound here because nSet() calls the function before it
        // returns.
        return nSet(push, uid, [&](DcmDataset& modifications) {
            modifications.putAndInsertString(DCM_ScheduledProcedureStepPriority, priority);
            if (transactionUid)
                modifications.putAndInsertString(DCM_TransactionUID, transactionUid);
        });
    }

    // N-SET of the performed procedure's start and end, under UPS Pull.
    Uint16 reportPerformed(const QString& uid, const char* transactionUid)
    {
        return nSet(pull, uid, [&](DcmDataset& modifications) {
            modifications.putAndInsertString(DCM_TransactionUID, transactionUid);
            DcmItem* performed = nullptr;
            EXPECT_TRUE(modifications
                            .findOrCreateSequenceItem(DCM_UnifiedProcedureStepPerformedProcedureSequence, performed, -2)
                            .good());
            // The expectation above doesn't stop the test, so the pointer is checked before use.
            // Without an item the request still goes out, and its status shows the effect.
            if (performed) {
                performed->putAndInsertString(DCM_PerformedProcedureStepStartDateTime, "20240315084500");
                performed->putAndInsertString(DCM_PerformedProcedureStepEndDateTime, "20240315091500");
            }
        });
    }

    // N-GET by the regional archive: the status and the data set answered.
    std::pair<Uint16, std::unique_ptr<DcmDataset>> get(const QString& uid)
    {
        // The data set may come back null, for instance with a refusal, so callers check the
        // pointer before reading from it.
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
        // Without a data set this gives an empty text, which fails the caller's comparison instead
        // of crashing the test.
        return dataset ? text(*dataset, DCM_ProcedureStepState) : QString();
    }

    QVariant column(const QString& uid, const char* name) const
    {
        // A column name can't be a bound parameter, so it is put into the text of the statement;
        // the UID is bound. Names come from literals in the tests.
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
        // A set ignores order and repetition, so a workitem answered twice looks the same as one
        // answered once. Tests that need exactly one match check the size of the answer instead.
        QSet<QString> uids;
        for (const auto& match : answer.matches)
            uids << text(*match, DCM_SOPInstanceUID);
        return uids;
    }

    QSet<QString> found(const std::vector<std::pair<DcmTagKey, std::string>>& keys)
    {
        DcmDataset identifier;
        // An empty key matches every workitem and asks for the attribute to be returned, which the
        // other overload reads. Inserting a tag twice keeps the later value.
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
        // good() only says that the exchange itself worked. The search's own failure arrives as
        // the final status, 0xC000, with no match before it.
        ASSERT_TRUE(performer.find(pull, identifier, answer).good());
        EXPECT_TRUE(answer.matches.empty());
        EXPECT_EQ(answer.status, 0xC000);
    }

    // The same with one key inside the first item of a sequence.
    QSet<QString> foundInItem(const DcmTagKey& sequence, const DcmTagKey& tag, const char* value)
    {
        // The identifier names no SOP Instance UID, yet found() reads one from each match: these
        // searches also rely on the service answering it unasked.
        DcmDataset identifier;
        DcmItem* item = nullptr;
        EXPECT_TRUE(identifier.findOrCreateSequenceItem(sequence, item, -2).good());
        if (item)
            item->putAndInsertString(tag, value);
        return found(identifier);
    }

    // Members are destroyed in reverse order: the clients first, then the service, then the titles
    // and the database it was set up with, and the directory last. Keep the service declared after
    // what it uses.
    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    AETitlesCache m_peers;
    std::unique_ptr<UPSService> service;
    quint16 port = 0;
    TestScu performer;
    TestScu archive;
};

}  // namespace

TEST_P(UpsServiceTest, CreatedWorkitemsAreScheduledUnderTheUidTheResponseNames)
{
    // Covers both ways to a UID, given by the client and chosen by the service; the loop below
    // then holds both workitems to the same checks.
    const auto [givenStatus, givenUid] = create("1.2.826.0.1.8.1");
    EXPECT_EQ(givenStatus, 0x0000);
    EXPECT_EQ(givenUid, QStringLiteral("1.2.826.0.1.8.1"));
    const auto [chosenStatus, chosenUid] = create(nullptr);
    EXPECT_EQ(chosenStatus, 0x0000);
    // The dot after the root makes the prefix end at a whole component, so a UID whose root merely
    // begins with the same digits does not pass.
    EXPECT_TRUE(chosenUid.startsWith(QStringLiteral(SITE_INSTANCE_UID_ROOT ".")));

    for (const QString& uid : {givenUid, chosenUid}) {
        EXPECT_EQ(column(uid, "STEP_STATUS").toString(), QStringLiteral("SCHEDULED"));
        // The creation did send the Transaction UID element, without a value. It has to be stored
        // as NULL, which marks a workitem nobody has claimed.
        EXPECT_TRUE(column(uid, "TRANSACTION_UID").isNull());
        const auto [status, dataset] = get(uid);
        // Fatal, as the lines below dereference the data set.
        ASSERT_EQ(status, 0x0000);
        ASSERT_TRUE(dataset);
        EXPECT_EQ(text(*dataset, DCM_SOPInstanceUID), uid);
        EXPECT_EQ(text(*dataset, DCM_ProcedureStepState), QStringLiteral("SCHEDULED"));
        EXPECT_EQ(text(*dataset, DCM_PatientName), QStringLiteral("DOE^JANE"));
        EXPECT_EQ(text(*dataset, DCM_ScheduledProcedureStepPriority), QStringLiteral("MEDIUM"));
        // This passes for an element that is absent and for one that is present but empty; what it
        // rules out is a Transaction UID disclosed to a reader.
        EXPECT_FALSE(dataset->tagExistsWithValue(DCM_TransactionUID));
        DcmItem* performed = nullptr;
        // The scheduled moments stand at the top level; nothing is performed yet.
        EXPECT_FALSE(
            dataset->findAndGetSequenceItem(DCM_UnifiedProcedureStepPerformedProcedureSequence, performed, 0).good());
        EXPECT_EQ(text(*dataset, DCM_ScheduledProcedureStepStartDateTime), QStringLiteral("20240315083000"));
    }
    // A workitem UID names one workitem.
    EXPECT_EQ(create("1.2.826.0.1.8.1").first, 0x0111);
}

// Each refusal is checked by its status and by the tables staying empty. The two cases share one
// UID, which neither may take up.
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
    // The texts of `name` appear only in failure messages, to tell which case went wrong.
    for (const auto& testCase : cases)
        EXPECT_EQ(create("1.2.826.0.1.8.2", testCase.workitem).first, testCase.status) << testCase.name;
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")).toInt(), 0);
    // The creation also names a requested procedure, so a refusal has to leave that table empty as
    // well.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC")).toInt(), 0);

    // Without a label the request lacks a required attribute; the association goes on.
    const auto unlabelled = nCreateAttributes();
    // remove() takes the element out of the data set and hands its ownership to the caller, hence
    // the delete.
    delete unlabelled->remove(DCM_ProcedureStepLabel);
    T_DIMSE_Message response{};
    // Sent without the create() helper, which builds its own complete data set and could not leave
    // the label out.
    ASSERT_TRUE(performer.create(push, "1.2.826.0.1.8.3", *unlabelled, response).good());
    EXPECT_EQ(responseStatus(response), 0x0120);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")).toInt(), 0);
    // Without the Transaction UID element a workitem is still created.
    Workitem withoutTransaction;
    // reset() leaves the element out altogether, unlike the default, which sends it empty. The UID
    // is that of the refused request above: 0x0000 instead of the duplicate status 0x0111 shows
    // that the refusal kept no trace of it.
    withoutTransaction.transactionUid.reset();
    EXPECT_EQ(create("1.2.826.0.1.8.3", withoutTransaction).first, 0x0000);
}

TEST_P(UpsServiceTest, TheOwnerAloneMovesAClaimedWorkitemToItsEnd)
{
    const QString uid = created();
    // One workitem goes through all the steps, so their order is part of the test: each expected
    // status depends on the state the earlier steps left. The requests are functions because they
    // must run one at a time in the loop, not while the table is built. A claim of a workitem
    // already in progress gives 0xC302, while a missing or foreign Transaction UID gives 0xC301.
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
        {"complete with B", [&] { return changeState(uid, transactionB, "COMPLETED"); }, 0xC301, "IN_PROGRESS"},
        {"back to scheduled", [&] { return changeState(uid, transactionA, "SCHEDULED"); }, 0x0110, "IN_PROGRESS"},
        {"complete before the performed procedure is reported",
         [&] { return changeState(uid, transactionA, "COMPLETED"); }, 0xC304, "IN_PROGRESS"},
        {"report the performed procedure with A", [&] { return reportPerformed(uid, transactionA); }, 0x0000,
         "IN_PROGRESS"},
        {"complete with A", [&] { return changeState(uid, transactionA, "COMPLETED"); }, 0x0000, "COMPLETED"},
        {"complete again", [&] { return changeState(uid, transactionA, "COMPLETED"); }, 0xB306, "COMPLETED"},
        {"cancel a completed one", [&] { return changeState(uid, transactionA, "CANCELED"); }, 0xC300, "COMPLETED"},
        {"set a completed one", [&] { return setPriority(uid, transactionA, "LOW"); }, 0xC300, "COMPLETED"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(step.request(), step.status) << step.name;
        // Read from the table after every step, so that a request refused in its answer but
        // carried out in the database is caught. The stored form has an underscore, IN_PROGRESS.
        EXPECT_EQ(column(uid, "STEP_STATUS").toString(), QLatin1String(step.stored)) << step.name;
    }
    EXPECT_EQ(column(uid, "TRANSACTION_UID").toString(), QLatin1String(transactionA));
    // HIGH came from the owner's accepted change. Three refused requests asked for LOW: one
    // without a Transaction UID, one with B and one after completion.
    EXPECT_EQ(column(uid, "PRIORITY").toString(), QStringLiteral("HIGH"));
    EXPECT_EQ(answeredState(uid), QStringLiteral("COMPLETED"));
}

TEST_P(UpsServiceTest, AScheduledWorkitemIsChangedOnlyWithoutTransactionUidAndNeverCompleted)
{
    const QString uid = created();
    // Nobody owns the workitem yet, so naming any Transaction UID is refused here, for a change of
    // attributes as for a completion: 0xC310, not the 0xC301 of a wrong owner.
    EXPECT_EQ(changeState(uid, transactionA, "COMPLETED"), 0xC310);
    EXPECT_EQ(setPriority(uid, transactionA, "LOW"), 0xC310);
    EXPECT_EQ(setPriority(uid, nullptr, "HIGH"), 0x0000);
    EXPECT_EQ(column(uid, "STEP_STATUS").toString(), QStringLiteral("SCHEDULED"));
    EXPECT_EQ(column(uid, "PRIORITY").toString(), QStringLiteral("HIGH"));
    // A change without a Transaction UID must not make anyone the owner.
    EXPECT_TRUE(column(uid, "TRANSACTION_UID").isNull());
    // Every other attribute stays as it was.
    EXPECT_EQ(column(uid, "STEP_DESCRIPTION").toString(), QStringLiteral("CT chest"));
    EXPECT_EQ(column(uid, "PERFORMER_NAME").toString(), QStringLiteral("SMITH^ANN"));
    // The start was sent as one date-time, 20240315083000; this column holds its first eight
    // digits.
    EXPECT_EQ(column(uid, "START_DATE").toString(), QStringLiteral("20240315"));
    EXPECT_EQ(answeredState(uid), QStringLiteral("SCHEDULED"));
}

TEST_P(UpsServiceTest, CancelRequestsNeedNoTransactionUid)
{
    const QString scheduled = created();
    // The short request has a reason in words but no code, which is why the discontinuation code
    // is expected to be NULL below.
    EXPECT_EQ(cancel(scheduled, false), 0x0000);
    EXPECT_EQ(column(scheduled, "STEP_STATUS").toString(), QStringLiteral("CANCELED"));
    EXPECT_TRUE(column(scheduled, "TRANSACTION_UID").isNull());
    // The code of the work itself has a column apart from the code of the discontinuation, so
    // canceling must not touch it.
    EXPECT_EQ(column(scheduled, "UPCS_CODE_VALUE").toString(), QStringLiteral("121726"));
    EXPECT_TRUE(column(scheduled, "DRCS_CODE_VALUE").isNull());
    EXPECT_FALSE(column(scheduled, "FINISH_DATE").toString().isEmpty());
    // Canceling again is answered with a code in the warning range, 0xB304, unlike the failure
    // 0xC311 that a completed workitem gives at the end of this test.
    EXPECT_EQ(cancel(scheduled, true), 0xB304);

    const QString owned = created();
    ASSERT_EQ(changeState(owned, transactionA, "IN_PROGRESS"), 0x0000);
    // The request carries no Transaction UID although the workitem is claimed: a cancel request is
    // open to others than the owner.
    EXPECT_EQ(cancel(owned, true), 0x0000);
    EXPECT_EQ(column(owned, "STEP_STATUS").toString(), QStringLiteral("CANCELED"));
    // The cancellation keeps the owner's Transaction UID in the row.
    EXPECT_EQ(column(owned, "TRANSACTION_UID").toString(), QLatin1String(transactionA));
    // The reason stands beside the workitem code, which stays.
    EXPECT_EQ(column(owned, "DRCS_CODE_VALUE").toString(), QStringLiteral("110514"));
    EXPECT_EQ(column(owned, "UPCS_CODE_VALUE").toString(), QStringLiteral("121726"));
    const auto [status, dataset] = get(owned);
    ASSERT_TRUE(dataset);
    DcmItem* progress = nullptr;
    // The reason is answered two levels down, in the first progress item; both lookups are fatal,
    // as the lines after them follow the pointers.
    ASSERT_TRUE(dataset->findAndGetSequenceItem(DCM_ProcedureStepProgressInformationSequence, progress, 0).good());
    DcmItem* reason = nullptr;
    ASSERT_TRUE(progress->findAndGetSequenceItem(DCM_ProcedureStepDiscontinuationReasonCodeSequence, reason, 0).good());
    EXPECT_EQ(text(*reason, DCM_CodeValue), QStringLiteral("110514"));
    // The service sets this moment itself, so only its length can be checked: 14 digits, for date
    // and time down to the second.
    EXPECT_EQ(text(*progress, DCM_ProcedureStepCancellationDateTime).size(), 14);

    const QString completed = created();
    // A workitem reaches COMPLETED only by this path: claimed, then reported as performed, then
    // completed by its owner. Leaving out the report would end in 0xC304.
    ASSERT_EQ(changeState(completed, transactionA, "IN_PROGRESS"), 0x0000);
    ASSERT_EQ(reportPerformed(completed, transactionA), 0x0000);
    ASSERT_EQ(changeState(completed, transactionA, "COMPLETED"), 0x0000);
    EXPECT_EQ(cancel(completed, true), 0xC311);
    EXPECT_EQ(column(completed, "STEP_STATUS").toString(), QStringLiteral("COMPLETED"));
}

TEST_P(UpsServiceTest, AnUnknownWorkitemOrActionIsRefused)
{
    // This UID is never created, so each of the four commands below has to fail on the lookup,
    // with the same status 0xC307.
    const QString unknown = QStringLiteral("1.2.826.0.1.8.99");
    EXPECT_EQ(changeState(unknown, transactionA, "IN_PROGRESS"), 0xC307);
    EXPECT_EQ(cancel(unknown, false), 0xC307);
    EXPECT_EQ(setPriority(unknown, nullptr, "LOW"), 0xC307);
    EXPECT_EQ(get(unknown).first, 0xC307);
    DcmDataset none;
    // The workitem exists here, so the refusal is due to the action type 3 and not to an unknown
    // UID.
    EXPECT_EQ(action(created(), 3, none), 0x0123);
}

TEST_P(UpsServiceTest, SearchesMatchStoredStateDateAndPerformer)
{
    // Three workitems, so that each key separates them differently: the first has its own start
    // and performer, while the other two share a start and differ only in state once one is
    // claimed.
    Workitem early;
    early.startDateTime = "20240301090000";
    early.performer = "JONES^BOB";
    const QString first = created(early);
    Workitem late;
    late.startDateTime = "20240320090000";
    const QString second = created(late);
    const QString running = created(late);
    ASSERT_EQ(changeState(running, transactionA, "IN_PROGRESS"), 0x0000);

    // The braces select the overload that takes a list of keys, since a temporary can't bind to
    // DcmDataset&. With no key to narrow the search, all three are found, whatever their state.
    EXPECT_EQ(found({}), (QSet<QString>{first, second, running}));
    EXPECT_EQ(found({{DCM_ProcedureStepState, "SCHEDULED"}}), (QSet<QString>{first, second}));
    // Both spellings have to find the claimed workitem, although the table stores only the one
    // with the underscore.
    EXPECT_EQ(found({{DCM_ProcedureStepState, "IN PROGRESS"}}), QSet<QString>{running});
    EXPECT_EQ(found({{DCM_ProcedureStepState, "IN_PROGRESS"}}), QSet<QString>{running});
    EXPECT_EQ(found({{DCM_PatientName, "NOBODY"}}), QSet<QString>());

    EXPECT_EQ(foundInItem(DCM_ScheduledHumanPerformersSequence, DCM_HumanPerformerName, "JONES^BOB"),
              QSet<QString>{first});
    // None of the three has reported a performed procedure. The scheduled start is nevertheless
    // matched when its key stands inside that sequence, so the two with the later start are found.
    EXPECT_EQ(foundInItem(DCM_UnifiedProcedureStepPerformedProcedureSequence, DCM_ScheduledProcedureStepStartDateTime,
                          "20240320090000"),
              (QSet<QString>{second, running}));

    // The running workitem is answered in DICOM's spelling.
    TestScu::FindAnswer runningAnswer;
    DcmDataset byState;
    byState.putAndInsertString(DCM_ProcedureStepState, "IN PROGRESS");
    ASSERT_TRUE(performer.find(pull, byState, runningAnswer).good());
    // Fatal, as front() on an empty list would be undefined.
    ASSERT_EQ(runningAnswer.matches.size(), 1u);
    EXPECT_EQ(text(*runningAnswer.matches.front(), DCM_ProcedureStepState), QStringLiteral("IN PROGRESS"));
    EXPECT_EQ(answeredState(running), QStringLiteral("IN PROGRESS"));
}

TEST_P(UpsServiceTest, AQueryRetrieveLevelEndsTheSearchWithAFailure)
{
    // A workitem has to exist: otherwise the lack of matches would show nothing about the key.
    created();
    expectFailedSearch(DCM_QueryRetrieveLevel, "STUDY");
}

// The attributes a created workitem answers as its creator sent them: keyword, value, and the
// sequence whose first item holds it (none: the top level).
struct RoundTrip {
    // Null for an attribute at the top level of the data set.
    const char* sequence;
    // The DICOM keyword, which is also the attribute's name in the peer's JSON objects.
    const char* keyword;
    const char* value;
};

// The values repeat those of UpsNodePeer::standardWorkitem(), so the two have to change together.
const RoundTrip standardRoundTrip[] = {
    {nullptr, "PatientName", "MUSTER^ERIKA"},
    {nullptr, "PatientID", "P77"},
    {nullptr, "ScheduledProcedureStepPriority", "HIGH"},
    {nullptr, "InputReadinessState", "READY"},
    {nullptr, "ProcedureStepLabel", "Plan check"},
    {nullptr, "WorklistLabel", "Physics"},
    {nullptr, "ScheduledProcedureStepStartDateTime", "20250102103000"},
    {"ReferencedRequestSequence", "AccessionNumber", "ACC77"},
    {"ReferencedRequestSequence", "RequestedProcedureID", "RP77"},
    {"ReferencedRequestSequence", "StudyInstanceUID", "1.2.826.0.1.77.9"},
    {"ReferencedRequestSequence", "RequestedProcedureDescription", "Plan check"},
    {"ScheduledWorkitemCodeSequence", "CodeValue", "121726"},
};

// `door` names the way the data set was read and appears only in failure messages, as several
// answers go through the same checks.
void expectStandardRoundTrip(const QJsonObject& dataset, const char* door)
{
    for (const RoundTrip& attribute : standardRoundTrip) {
        // A sequence that was not answered gives an empty holder; its attributes then read as
        // empty texts and fail the comparison with their names.
        const QJsonObject holder = attribute.sequence ? UpsNodePeer::item(dataset, attribute.sequence) : dataset;
        EXPECT_EQ(UpsNodePeer::text(holder, attribute.keyword), QLatin1String(attribute.value))
            << door << ": " << attribute.keyword;
    }
}

int status(const QJsonArray& results, int index)
{
    // The fallback is -1 because 0 means success: with toInt()'s own default, a missing result or
    // status would pass for 0x0000.
    return results.at(index).toObject().value(QStringLiteral("status")).toInt(-1);
}

// An independent peer (dcmjs-dimse) takes a workitem through its life under the SOP classes the
// standard defines each command for, and reads back what it created.
TEST_P(UpsServiceTest, AnIndependentPeerCreatesReadsAndMovesAWorkitemThroughItsLife)
{
    const QString uid = QStringLiteral("1.2.826.0.1.77.1");
    const char* const pushClass = UID_UnifiedProcedureStepPushSOPClass;
    const char* const pullClass = UID_UnifiedProcedureStepPullSOPClass;
    const QString a = QLatin1String(transactionA);
    const QString b = QLatin1String(transactionB);
    // Here the requests are plain data, built before any is sent, and run in this order over one
    // association. The position in the table is also the position of the result, so a step added
    // in the middle moves the indexes 3, 4, 12 and 14 used below.
    const struct {
        const char* name;
        QJsonObject request;
        int status;
    } steps[] = {
        {"create", UpsNodePeer::create(pushClass, uid, UpsNodePeer::standardWorkitem()), 0x0000},
        {"create again", UpsNodePeer::create(pushClass, uid, UpsNodePeer::standardWorkitem()), 0x0111},
        {"create under Pull",
         UpsNodePeer::create(pullClass, QStringLiteral("1.2.826.0.1.77.2"), UpsNodePeer::standardWorkitem()), 0x0211},
        {"read", UpsNodePeer::get(pushClass, uid), 0x0000},
        {"read two attributes under Pull",
         UpsNodePeer::get(pullClass, uid, {QStringLiteral("ProcedureStepState"), QStringLiteral("WorklistLabel")}),
         0x0000},
        {"claim with A", UpsNodePeer::changeState(pullClass, uid, a, QStringLiteral("IN PROGRESS")), 0x0000},
        {"claim with B", UpsNodePeer::changeState(pullClass, uid, b, QStringLiteral("IN PROGRESS")), 0xC302},
        {"complete with B", UpsNodePeer::changeState(pullClass, uid, b, QStringLiteral("COMPLETED")), 0xC301},
        {"complete with nothing performed", UpsNodePeer::changeState(pullClass, uid, a, QStringLiteral("COMPLETED")),
         0xC304},
        {"report with B", UpsNodePeer::set(pullClass, uid, UpsNodePeer::performedProcedure(b)), 0xC301},
        {"report with A", UpsNodePeer::set(pullClass, uid, UpsNodePeer::performedProcedure(a)), 0x0000},
        {"complete with A", UpsNodePeer::changeState(pullClass, uid, a, QStringLiteral("COMPLETED")), 0x0000},
        {"read the completed one", UpsNodePeer::get(pushClass, uid), 0x0000},
        {"cancel the completed one",
         UpsNodePeer::action(pushClass, uid, 2, {{QStringLiteral("ReasonForCancellation"), QStringLiteral("late")}}),
         0xC311},
        {"find it",
         UpsNodePeer::find(pullClass,
                           {{QStringLiteral("SOPInstanceUID"), uid}, {QStringLiteral("WorklistLabel"), QString()}}),
         0x0000},
    };
    QJsonArray requests;
    for (const auto& step : steps)
        requests.append(step.request);
    const QJsonArray results = UpsNodePeer(port, performerTitle, upsServiceTestOwnTitle).expectRun(requests);
    // Fatal, because the checks below index both the results and the table.
    ASSERT_EQ(results.size(), int(std::size(steps)));
    for (int index = 0; index < results.size(); ++index)
        EXPECT_EQ(status(results, index), steps[index].status) << steps[index].name;

    // Position 3 is the read made before the claim, so it has to show a scheduled workitem with
    // nothing performed.
    const QJsonObject read = results.at(3).toObject().value(QStringLiteral("dataset")).toObject();
    expectStandardRoundTrip(read, "N-GET");
    EXPECT_EQ(UpsNodePeer::text(read, "ProcedureStepState"), QStringLiteral("SCHEDULED"));
    EXPECT_FALSE(read.contains(QStringLiteral("UnifiedProcedureStepPerformedProcedureSequence")));
    // The request asked for two attributes by name, and the answer may carry no others. The
    // character set and the peer library's own _vrMap entry are taken out first, as they are not
    // among those two.
    QStringList listed = results.at(4).toObject().value(QStringLiteral("dataset")).toObject().keys();
    listed.removeAll(QStringLiteral("SpecificCharacterSet"));
    listed.removeAll(QStringLiteral("_vrMap"));
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("ProcedureStepState"), QStringLiteral("WorklistLabel")}));

    // Position 12 is the read after completion: what the creator sent has to be there still,
    // beside the report.
    const QJsonObject completed = results.at(12).toObject().value(QStringLiteral("dataset")).toObject();
    expectStandardRoundTrip(completed, "N-GET after completion");
    EXPECT_EQ(UpsNodePeer::text(completed, "ProcedureStepState"), QStringLiteral("COMPLETED"));
    const QJsonObject performed = UpsNodePeer::item(completed, "UnifiedProcedureStepPerformedProcedureSequence");
    EXPECT_EQ(UpsNodePeer::text(performed, "PerformedProcedureStepStartDateTime"), QStringLiteral("20250102104500"));
    EXPECT_EQ(UpsNodePeer::text(performed, "PerformedProcedureStepEndDateTime"), QStringLiteral("20250102111500"));
    // The performed item may hold what was reported, but not the scheduled start, which belongs to
    // the top level.
    EXPECT_FALSE(performed.contains(QStringLiteral("ScheduledProcedureStepStartDateTime")));

    // Position 14 is the search by UID; its identifier names two attributes, yet the match is held
    // to the whole list of created ones.
    const QJsonArray matches = results.at(14).toObject().value(QStringLiteral("matches")).toArray();
    ASSERT_EQ(matches.size(), 1);
    expectStandardRoundTrip(matches.at(0).toObject(), "C-FIND");
    // Taken from the reported end, 20250102111500, and not from the day on which the test runs.
    EXPECT_EQ(column(uid, "FINISH_DATE").toString(), QStringLiteral("20250102"));
}

// A cancel request of a claimed workitem, with its reason, as an independent peer sends it.
TEST_P(UpsServiceTest, AnIndependentPeersCancelRequestKeepsItsReasonBesideTheWorkitemCode)
{
    const QString uid = QStringLiteral("1.2.826.0.1.77.3");
    const char* const pushClass = UID_UnifiedProcedureStepPushSOPClass;
    const QJsonObject reason{{QStringLiteral("CodeValue"), QStringLiteral("110514")},
                             {QStringLiteral("CodingSchemeDesignator"), QStringLiteral("DCM")},
                             {QStringLiteral("CodeMeaning"), QStringLiteral("Incorrect worklist entry selected")}};
    const QJsonObject cancelRequest{
        {QStringLiteral("ReasonForCancellation"), QStringLiteral("Patient left")},
        {QStringLiteral("ContactDisplayName"), QStringLiteral("Desk")},
        {QStringLiteral("ContactURI"), QStringLiteral("tel:100")},
        {QStringLiteral("ProcedureStepDiscontinuationReasonCodeSequence"), QJsonArray{reason}}};
    // Four requests over one association: create, claim, cancel and read. The cancel names no
    // Transaction UID although the workitem was claimed just before.
    const QJsonArray results
        = UpsNodePeer(port, performerTitle, upsServiceTestOwnTitle)
              .expectRun({UpsNodePeer::create(pushClass, uid, UpsNodePeer::standardWorkitem()),
                          UpsNodePeer::changeState(UID_UnifiedProcedureStepPullSOPClass, uid,
                                                   QLatin1String(transactionA), QStringLiteral("IN PROGRESS")),
                          UpsNodePeer::action(pushClass, uid, 2, cancelRequest), UpsNodePeer::get(pushClass, uid)});
    // Fatal, since the loop and the read at position 3 index the results.
    ASSERT_EQ(results.size(), 4);
    for (int index = 0; index < 4; ++index)
        EXPECT_EQ(status(results, index), 0x0000) << index;
    const QJsonObject read = results.at(3).toObject().value(QStringLiteral("dataset")).toObject();
    EXPECT_EQ(UpsNodePeer::text(read, "ProcedureStepState"), QStringLiteral("CANCELED"));
    // Both codes are read from the same answer but from different places: 121726 from the
    // scheduled workitem code, 110514 from the reason inside the progress item. A mix-up of the
    // two would show here.
    EXPECT_EQ(UpsNodePeer::text(UpsNodePeer::item(read, "ScheduledWorkitemCodeSequence"), "CodeValue"),
              QStringLiteral("121726"));
    const QJsonObject progress = UpsNodePeer::item(read, "ProcedureStepProgressInformationSequence");
    EXPECT_EQ(
        UpsNodePeer::text(UpsNodePeer::item(progress, "ProcedureStepDiscontinuationReasonCodeSequence"), "CodeValue"),
        QStringLiteral("110514"));
    EXPECT_EQ(UpsNodePeer::text(progress, "ProcedureStepCancellationDateTime").size(), 14);
    EXPECT_EQ(UpsNodePeer::text(progress, "ReasonForCancellation"), QStringLiteral("Patient left"));
}

namespace {

// One item of a code sequence; callers wrap it in an array, as the peer expects a sequence to be.
QJsonObject code(const char* value, const char* designator, const char* meaning)
{
    return {{QStringLiteral("CodeValue"), QLatin1String(value)},
            {QStringLiteral("CodingSchemeDesignator"), QLatin1String(designator)},
            {QStringLiteral("CodeMeaning"), QLatin1String(meaning)}};
}

// Instances of one series, as the input or the output of a workitem names them.
QJsonObject instancesItem(const char* studyUid, const char* seriesUid, const char* instanceUid)
{
    // The class UID is that of CT Image Storage; the instance need not exist anywhere, as the
    // workitem only refers to it.
    const QJsonObject instance{{QStringLiteral("ReferencedSOPClassUID"), QStringLiteral("1.2.840.10008.5.1.4.1.1.2")},
                               {QStringLiteral("ReferencedSOPInstanceUID"), QLatin1String(instanceUid)}};
    return {{QStringLiteral("TypeOfInstances"), QStringLiteral("DICOM")},
            {QStringLiteral("StudyInstanceUID"), QLatin1String(studyUid)},
            {QStringLiteral("SeriesInstanceUID"), QLatin1String(seriesUid)},
            {QStringLiteral("ReferencedSOPSequence"), QJsonArray{instance}}};
}

// The standard workitem with its own start, label, workitem code, station and request.
QJsonObject scheduledWorkitem(const char* start, const char* label, const QJsonObject& workitemCode,
                              const char* station, const char* procedureId, const char* accession)
{
    QJsonObject dataset = UpsNodePeer::standardWorkitem();
    // item() returns a copy, so changing it has no effect on the data set until it is inserted
    // again below.
    QJsonObject request = UpsNodePeer::item(dataset, "ReferencedRequestSequence");
    request.insert(QStringLiteral("RequestedProcedureID"), QLatin1String(procedureId));
    request.insert(QStringLiteral("AccessionNumber"), QLatin1String(accession));
    // insert() replaces the value of an existing key, so the standard request doesn't remain
    // beside the new one.
    dataset.insert(QStringLiteral("ReferencedRequestSequence"), QJsonArray{request});
    dataset.insert(QStringLiteral("ScheduledProcedureStepStartDateTime"), QLatin1String(start));
    dataset.insert(QStringLiteral("WorklistLabel"), QLatin1String(label));
    dataset.insert(QStringLiteral("ScheduledWorkitemCodeSequence"), QJsonArray{workitemCode});
    dataset.insert(QStringLiteral("ScheduledStationNameCodeSequence"),
                   QJsonArray{code(station, "99LOCAL", "Treatment room")});
    return dataset;
}

}  // namespace

// C-FIND matches date-time ranges (open ends and date-only bounds too) and every key its answers
// carry, in the top level and inside their sequences' items.
TEST_P(UpsServiceTest, SearchesMatchDateTimeRangesAndEveryAnsweredKey)
{
    const QString morning = QStringLiteral("1.2.826.0.1.78.1");
    const QString later = QStringLiteral("1.2.826.0.1.78.2");
    const char* const pushClass = UID_UnifiedProcedureStepPushSOPClass;
    // The two workitems differ in start, label, code, station and request, so that a key can match
    // the one and not the other. Their patient is the same.
    const QJsonArray results
        = UpsNodePeer(port, performerTitle, upsServiceTestOwnTitle)
              .expectRun({UpsNodePeer::create(pushClass, morning,
                                              scheduledWorkitem("20261215090000", "Physics",
                                                                code("121726", "DCM", "RT Treatment"), "LINAC1", "RP77",
                                                                "ACC77")),
                          UpsNodePeer::create(pushClass, later,
                                              scheduledWorkitem("20261217143000", "Dosimetry",
                                                                code("121730", "DCM", "RT Planning"), "LINAC2", "RP78",
                                                                "ACC78"))});
    ASSERT_EQ(results.size(), 2);
    // Fatal: if either creation failed, every search below would report a misleading mismatch.
    ASSERT_EQ(status(results, 0), 0x0000);
    ASSERT_EQ(status(results, 1), 0x0000);
    const QSet<QString> both{morning, later};
    // The first starts on the 15th at 09:00, the other on the 17th at 14:30. "20261215120000-"
    // therefore leaves only the later one and "-20261215100000" only the earlier. A bound of a
    // date alone covers its day: "20261216-20261218" holds the 17th at 14:30, and "20261215" by
    // itself matches 09:00 on that day. A lone "-" is open at both ends and finds both, while
    // "20261218-" begins after both. The last rows match inside sequence items, with a trailing
    // asterisk as the wildcard.
    const struct {
        std::optional<DcmTagKey> sequence;  // none: a top-level key
        DcmTagKey key;
        const char* value;
        QSet<QString> expected;
    } cases[] = {
        {std::nullopt, DCM_ScheduledProcedureStepStartDateTime, "20261215000000-20261215235959", {morning}},
        {std::nullopt, DCM_ScheduledProcedureStepStartDateTime, "20261215120000-", {later}},
        {std::nullopt, DCM_ScheduledProcedureStepStartDateTime, "-20261215100000", {morning}},
        {std::nullopt, DCM_ScheduledProcedureStepStartDateTime, "20261216-20261218", {later}},
        {std::nullopt, DCM_ScheduledProcedureStepStartDateTime, "20261215", {morning}},
        {std::nullopt, DCM_ScheduledProcedureStepStartDateTime, "20261217143000", {later}},
        {std::nullopt, DCM_ScheduledProcedureStepStartDateTime, "-", both},
        {std::nullopt, DCM_ScheduledProcedureStepStartDateTime, "20261201-20261231", both},
        {std::nullopt, DCM_ScheduledProcedureStepStartDateTime, "20261218-", {}},
        {std::nullopt, DCM_WorklistLabel, "Physics", {morning}},
        {std::nullopt, DCM_WorklistLabel, "Dos*", {later}},
        {std::nullopt, DCM_WorklistLabel, "Nobody", {}},
        {DCM_ScheduledWorkitemCodeSequence, DCM_CodeValue, "121730", {later}},
        {DCM_ScheduledWorkitemCodeSequence, DCM_CodeMeaning, "RT Treatment", {morning}},
        {DCM_ScheduledStationNameCodeSequence, DCM_CodeValue, "LINAC1", {morning}},
        {DCM_ScheduledStationNameCodeSequence, DCM_CodeValue, "LINAC*", both},
        {DCM_ScheduledStationNameCodeSequence, DCM_CodeValue, "LINAC9", {}},
        {DCM_ReferencedRequestSequence, DCM_RequestedProcedureID, "RP78", {later}},
        {DCM_ReferencedRequestSequence, DCM_AccessionNumber, "ACC77", {morning}},
    };
    for (const auto& c : cases) {
        // Without a sequence the key goes to the top level, otherwise into the first item of the
        // sequence named.
        const QSet<QString> uids = c.sequence ? foundInItem(*c.sequence, c.key, c.value) : found({{c.key, c.value}});
        EXPECT_EQ(uids, c.expected) << DcmTag(c.key).getTagName() << "=" << c.value;
    }
}

// What a peer sends of a workitem is kept and answered by N-GET and C-FIND, what it never sent is
// not; the state changes by N-ACTION only.
TEST_P(UpsServiceTest, AWorkitemKeepsEveryAttributeItsPeersSentAndNothingElse)
{
    const QString uid = QStringLiteral("1.2.826.0.1.79.1");
    const QString a = QLatin1String(transactionA);
    const char* const pushClass = UID_UnifiedProcedureStepPushSOPClass;
    const char* const pullClass = UID_UnifiedProcedureStepPullSOPClass;
    QJsonObject created = UpsNodePeer::standardWorkitem();
    // The attributes added from here on are beyond the standard workitem, so the test sees whether
    // they are kept too, nested items included.
    created.insert(QStringLiteral("InputInformationSequence"),
                   QJsonArray{instancesItem("1.2.826.0.1.79.9", "1.2.826.0.1.79.9.1", "1.2.826.0.1.79.9.1.1")});
    created.insert(QStringLiteral("ScheduledStationNameCodeSequence"),
                   QJsonArray{code("LINAC1", "99LOCAL", "Treatment room 1")});
    created.insert(QStringLiteral("ExpectedCompletionDateTime"), QStringLiteral("20250102120000"));
    created.insert(QStringLiteral("IssuerOfPatientID"), QStringLiteral("HOSPITAL"));
    created.insert(QStringLiteral("CommentsOnTheScheduledProcedureStep"), QStringLiteral("Check the plan twice"));
    QJsonObject report = UpsNodePeer::performedProcedure(a);
    // A copy of the one reported item; it is extended here and put back into the report below.
    QJsonObject performed = UpsNodePeer::item(report, "UnifiedProcedureStepPerformedProcedureSequence");
    performed.insert(QStringLiteral("ActualHumanPerformersSequence"),
                     QJsonArray{QJsonObject{{QStringLiteral("HumanPerformerName"), QStringLiteral("PHYS^PAT")}}});
    performed.insert(QStringLiteral("PerformedStationNameCodeSequence"),
                     QJsonArray{code("LINAC1", "99LOCAL", "Treatment room 1")});
    // Replaces the empty output sequence that performedProcedure() puts in.
    performed.insert(QStringLiteral("OutputInformationSequence"),
                     QJsonArray{instancesItem("1.2.826.0.1.79.9", "1.2.826.0.1.79.9.2", "1.2.826.0.1.79.9.2.1")});
    report.insert(QStringLiteral("UnifiedProcedureStepPerformedProcedureSequence"), QJsonArray{performed});
    const QJsonObject progress{{QStringLiteral("ProcedureStepProgress"), QStringLiteral("50")},
                               {QStringLiteral("ProcedureStepProgressDescription"), QStringLiteral("Half way")}};
    report.insert(QStringLiteral("ProcedureStepProgressInformationSequence"), QJsonArray{progress});
    // Names the right owner, so that the refusal expected below is due to the state attribute and
    // not to the Transaction UID.
    const QJsonObject stateBySet{{QStringLiteral("TransactionUID"), a},
                                 {QStringLiteral("ProcedureStepState"), QStringLiteral("COMPLETED")}};
    // One association carries all six requests: create, claim, report, the N-SET of the state,
    // read and search. The last two therefore see the workitem after the refused N-SET.
    const QJsonArray results
        = UpsNodePeer(port, performerTitle, upsServiceTestOwnTitle)
              .expectRun({UpsNodePeer::create(pushClass, uid, created),
                          UpsNodePeer::changeState(pullClass, uid, a, QStringLiteral("IN PROGRESS")),
                          UpsNodePeer::set(pullClass, uid, report), UpsNodePeer::set(pullClass, uid, stateBySet),
                          UpsNodePeer::get(pushClass, uid),
                          UpsNodePeer::find(pullClass,
                                            {{QStringLiteral("SOPInstanceUID"), uid},
                                             {QStringLiteral("IssuerOfPatientID"), QString()}})});
    ASSERT_EQ(results.size(), 6);
    // Position 3 is left out: it is the N-SET of the state, which has to fail.
    for (int index : {0, 1, 2, 4, 5})
        EXPECT_EQ(status(results, index), 0x0000) << index;
    // N-SET never moves the state: refused, with the reason.
    EXPECT_EQ(status(results, 3), 0x0106);
    EXPECT_FALSE(results.at(3).toObject().value(QStringLiteral("errorComment")).toString().isEmpty());

    // The identifier named only the UID and the issuer of the patient ID, yet the match is
    // compared with every attribute below.
    const QJsonArray matches = results.at(5).toObject().value(QStringLiteral("matches")).toArray();
    ASSERT_EQ(matches.size(), 1);
    // Both answers go through the same checks, so an attribute that only one of them carries is
    // reported under that one's name.
    const std::pair<const char*, QJsonObject> doors[]
        = {{"N-GET", results.at(4).toObject().value(QStringLiteral("dataset")).toObject()},
           {"C-FIND", matches.at(0).toObject()}};
    // Each attribute sent, by the sequences that hold it (outermost first), and its value.
    const char* const performedSequence = "UnifiedProcedureStepPerformedProcedureSequence";
    // The state in the first row also proves that the refused N-SET, which asked for COMPLETED,
    // changed nothing.
    const struct {
        std::vector<const char*> sequences;
        const char* keyword;
        const char* value;
    } kept[] = {
        {{}, "ProcedureStepState", "IN PROGRESS"},
        {{"InputInformationSequence", "ReferencedSOPSequence"}, "ReferencedSOPInstanceUID", "1.2.826.0.1.79.9.1.1"},
        {{"ScheduledStationNameCodeSequence"}, "CodeValue", "LINAC1"},
        {{}, "ExpectedCompletionDateTime", "20250102120000"},
        {{}, "IssuerOfPatientID", "HOSPITAL"},
        {{}, "CommentsOnTheScheduledProcedureStep", "Check the plan twice"},
        {{"ProcedureStepProgressInformationSequence"}, "ProcedureStepProgress", "50"},
        {{performedSequence, "ActualHumanPerformersSequence"}, "HumanPerformerName", "PHYS^PAT"},
        {{performedSequence, "PerformedStationNameCodeSequence"}, "CodeValue", "LINAC1"},
        {{performedSequence, "OutputInformationSequence"}, "SeriesInstanceUID", "1.2.826.0.1.79.9.2"},
    };
    for (const auto& [door, read] : doors) {
        for (const auto& attribute : kept) {
            // Goes down one sequence at a time, taking the first item of each. With no sequences
            // the holder stays the data set itself; a missing one leaves it empty.
            QJsonObject holder = read;
            for (const char* sequence : attribute.sequences)
                holder = UpsNodePeer::item(holder, sequence);
            EXPECT_EQ(UpsNodePeer::text(holder, attribute.keyword), QLatin1String(attribute.value))
                << door << ": " << attribute.keyword;
        }
        // Unwanted attributes are looked for in two places, at the top level and inside the
        // performed item. The Transaction UID is among them although the owner did send it: it
        // must not be answered to readers.
        const QJsonObject done = UpsNodePeer::item(read, performedSequence);
        for (const char* unsent : {"PregnancyStatus", "ScheduledProcedureStepID", "ScheduledHumanPerformersSequence",
                                   "TransactionUID", "PerformedWorkitemCodeSequence"}) {
            EXPECT_FALSE(read.contains(QLatin1String(unsent)) || done.contains(QLatin1String(unsent)))
                << door << ": " << unsent;
        }
    }
}

// A workitem stored before its peers' attributes were kept beside its rows answers from its rows,
// with nothing they don't hold, and takes updates as any other.
TEST_P(UpsServiceTest, AWorkitemStoredWithoutItsOwnAttributesAnswersFromItsRows)
{
    const QString uid = created();
    // Clears the stored attributes by hand, which leaves a row with only its own columns to answer
    // from.
    db->exec(QStringLiteral("UPDATE UNIFIED_PROCEDURE_STEP SET DATASET = NULL WHERE INSTANCE_UID = ?"), {uid});
    // Without this check the test could pass while still reading the kept attributes.
    ASSERT_TRUE(column(uid, "DATASET").isNull());
    // The update has to work with no kept data set to change; the LOW expected below shows that
    // its value is also answered.
    EXPECT_EQ(setPriority(uid, nullptr, "LOW"), 0x0000);
    const auto [status, read] = get(uid);
    EXPECT_EQ(status, 0x0000);
    ASSERT_NE(read, nullptr);
    // The values are those of nCreateAttributes(), except the priority, which the update above
    // moved from MEDIUM to LOW.
    const std::pair<DcmTagKey, const char*> answered[] = {
        {DCM_ProcedureStepState, "SCHEDULED"}, {DCM_WorklistLabel, "CT"},
        {DCM_PatientName, "DOE^JANE"},         {DCM_ScheduledProcedureStepPriority, "LOW"},
        {DCM_ProcedureStepLabel, "CT chest"},  {DCM_ScheduledProcedureStepStartDateTime, "20240315083000"},
    };
    for (const auto& [tag, value] : answered)
        EXPECT_EQ(text(*read, tag), QLatin1String(value)) << DcmTag(tag).getTagName();
    // The creator sent the requested procedure ID at the top level, but the answer gives it inside
    // the referenced request item.
    DcmItem* request = nullptr;
    ASSERT_TRUE(read->findAndGetSequenceItem(DCM_ReferencedRequestSequence, request, 0).good());
    EXPECT_EQ(text(*request, DCM_RequestedProcedureID), QStringLiteral("RP1"));
    for (const DcmTagKey& unsent : {DCM_PregnancyStatus, DCM_ScheduledProcedureStepID, DCM_TransactionUID,
                                    DCM_UnifiedProcedureStepPerformedProcedureSequence})
        EXPECT_FALSE(read->tagExists(unsent)) << DcmTag(unsent).getTagName();
    EXPECT_EQ(found({{DCM_WorklistLabel, "CT"}}), QSet<QString>{uid});
}

// Reading and searching workitems needs the find or the worklist right; the SOP classes that define
// N-GET and C-FIND serve them.
// Real queries name tens of keys: past 1,000 an identifier is refused before any workitem is read.
TEST_P(UpsServiceTest, AnIdentifierOfMoreKeysThanAQueryNeedsIsRefused)
{
    created();
    DcmDataset identifier;
    identifier.putAndInsertString(DCM_SOPInstanceUID, "");
    TestScu::FindAnswer answered;
    // The identifier already has the SOP Instance UID, so 999 more keys make 1,000, the largest
    // number accepted; the 1,000 added in the second search make 1,001.
    ASSERT_TRUE(performer.findWithEmptyKeys(pull, identifier, 999, answered).good());
    EXPECT_EQ(answered.matches.size(), 1u);
    TestScu::FindAnswer refused;
    ASSERT_TRUE(performer.findWithEmptyKeys(pull, identifier, 1000, refused).good());
    // The limit has its own status, 0xA900, and a comment that names it, so a client can tell it
    // from a search that failed.
    EXPECT_EQ(refused.status, 0xA900);
    EXPECT_EQ(refused.errorComment, "The identifier names more than 1000 keys");
}

TEST_P(UpsServiceTest, KnownPeersWithTheFindOrWorklistRightReadWorkitems)
{
    const QString uid = created();
    // Each peer holds a different set of rights. Find alone and the worklist right alone are each
    // enough to read; retrieving and storing together are not, and give 0x0124.
    const struct {
        const char* title;
        int rights;
        Uint16 status;
    } peers[] = {
        {"FINDER", AERights::Find, 0x0000},
        {"CLERK", AERights::Mwl, 0x0000},
        {"MOVER", AERights::Get | AERights::Store, 0x0124},
    };
    for (const auto& peer : peers) {
        const DbResult<int> id
            = storePeer(AETitle(-1, QLatin1String(peer.title), QStringLiteral("127.0.0.1"), 0, false, peer.rights,
                                static_cast<int>(AETitleType::Dicom), QString(), QString(), QString()));
        // Fatal, as a peer that was not stored would be refused for being unknown and not for its
        // rights.
        ASSERT_TRUE(id);
    }
    // The service has been listening since the setup, so the test relies on it seeing the new
    // titles after this reload.
    m_peers.reload();
    for (const auto& peer : peers) {
        QJsonArray requests;
        // Three reads and two searches for each peer, so in a failure message the indexes 0 to 2
        // are N-GETs and 3 and 4 are C-FINDs. One status is expected of all five.
        for (const char* sopClass : {UID_UnifiedProcedureStepPushSOPClass, UID_UnifiedProcedureStepPullSOPClass,
                                     UID_UnifiedProcedureStepWatchSOPClass})
            requests.append(UpsNodePeer::get(sopClass, uid, {QStringLiteral("ProcedureStepState")}));
        // Searching workitems is reading them.
        for (const char* sopClass : {UID_UnifiedProcedureStepPullSOPClass, UID_UnifiedProcedureStepWatchSOPClass})
            requests.append(UpsNodePeer::find(sopClass, {{QStringLiteral("SOPInstanceUID"), uid}}));
        // Runs the requests under the peer's own title, as the calling title is what the rights
        // belong to.
        const QJsonArray results
            = UpsNodePeer(port, QLatin1String(peer.title), upsServiceTestOwnTitle).expectRun(requests);
        for (int index = 0; index < results.size(); ++index)
            EXPECT_EQ(status(results, index), peer.status) << peer.title << " " << index;
    }
}

namespace {

// Empty when the response carried no comment, so a check that it contains a name fails then.
QString errorComment(const QJsonArray& results, int index)
{
    return results.at(index).toObject().value(QStringLiteral("errorComment")).toString();
}

}  // namespace

// A NUL inside the instance UID of a command is refused, naming the attribute: cut there, the UID
// would name another workitem. NUL bytes that pad its end are no part of it.
TEST_P(UpsServiceTest, InstanceUidsWithANulInsideAreRefusedAndPaddingIsDropped)
{
    const char* const pushClass = UID_UnifiedProcedureStepPushSOPClass;
    // A string of one NUL character, for joining into longer texts.
    const QString nul(QChar::Null);
    const QString stored = QStringLiteral("1.2.826.0.1.91.1");
    // Cut at its NUL, it names the stored workitem.
    const QString inside = stored + nul + QStringLiteral(".2");
    const QString padded = QStringLiteral("1.2.826.0.1.91.3");
    const QJsonObject priority{{QStringLiteral("ScheduledProcedureStepPriority"), QStringLiteral("LOW")}};
    // The first four UIDs have the NUL in the middle and are refused with 0x0117, whatever the
    // command. The last two end in it and are taken. The N-SET comes after the N-CREATE of the
    // same padded UID, which it needs.
    const struct {
        const char* what;
        QJsonObject request;
        int status;
        const char* named;  // the attribute the Error Comment names; none on success
    } cases[] = {
        {"N-CREATE", UpsNodePeer::create(pushClass, inside, UpsNodePeer::standardWorkitem()), 0x0117,
         "AffectedSOPInstanceUID"},
        {"N-SET", UpsNodePeer::set(pushClass, inside, priority), 0x0117, "RequestedSOPInstanceUID"},
        {"N-GET", UpsNodePeer::get(pushClass, inside), 0x0117, "RequestedSOPInstanceUID"},
        {"N-ACTION", UpsNodePeer::changeState(pull.c_str(), inside, QLatin1String(transactionA), "IN PROGRESS"), 0x0117,
         "RequestedSOPInstanceUID"},
        {"padded N-CREATE", UpsNodePeer::create(pushClass, padded + nul, UpsNodePeer::standardWorkitem()), 0x0000,
         nullptr},
        {"padded N-SET", UpsNodePeer::set(pushClass, padded + nul, priority), 0x0000, nullptr},
    };
    // The stored workitem is created first, so the result of the first case is at position 1 and
    // not 0.
    QJsonArray requests{UpsNodePeer::create(pushClass, stored, UpsNodePeer::standardWorkitem())};
    for (const auto& c : cases)
        requests.append(c.request);
    const QJsonArray results = UpsNodePeer(port, performerTitle, upsServiceTestOwnTitle).expectRun(requests);
    ASSERT_EQ(results.size(), requests.size());
    ASSERT_EQ(status(results, 0), 0x0000);
    int index = 1;
    for (const auto& c : cases) {
        EXPECT_EQ(status(results, index), c.status) << c.what;
        if (c.named) {
            EXPECT_TRUE(errorComment(results, index).contains(QLatin1String(c.named)))
                << c.what << ": " << errorComment(results, index).toStdString();
        }
        ++index;
    }
    // Only the stored and the padded workitem exist: no refused creation left a row.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM UNIFIED_PROCEDURE_STEP")).toInt(), 2);
    // HIGH is the value from the creation. An N-SET that had followed the UID only up to its NUL
    // would have put LOW here.
    EXPECT_EQ(column(stored, "PRIORITY").toString(), QStringLiteral("HIGH"));
    EXPECT_EQ(column(stored, "STEP_STATUS").toString(), QStringLiteral("SCHEDULED"));
    // Found under the UID without padding, and changed by the N-SET that was sent with it: both
    // commands dropped the NUL.
    EXPECT_EQ(column(padded, "PRIORITY").toString(), QStringLiteral("LOW"));
}

// The texts of a cancel request get the checks of a workitem's texts: a NUL inside one, or one
// longer than its column, is refused naming it, and the workitem stays as it was.
TEST_P(UpsServiceTest, CancelRequestTextsAreKeptWholeOrRefusedNamingTheAttribute)
{
    // The dialects differ in what the column of the code meaning takes: the long text below is
    // expected to be refused on MySQL and accepted on the other server.
    const bool mysql = GetParam() == SqlDialect::MySql;
    const char* const pushClass = UID_UnifiedProcedureStepPushSOPClass;
    const QString nul(QChar::Null);
    // Each of the two functions makes a cancel request with a single text in it, so a refusal can
    // only be about that text.
    const auto reasonCode = [](const QString& meaning) {
        return QJsonObject{{QStringLiteral("ProcedureStepDiscontinuationReasonCodeSequence"),
                            QJsonArray{QJsonObject{{QStringLiteral("CodeValue"), QStringLiteral("110514")},
                                                   {QStringLiteral("CodingSchemeDesignator"), QStringLiteral("DCM")},
                                                   {QStringLiteral("CodeMeaning"), meaning}}}}};
    };
    const auto reason = [](const QString& text) {
        return QJsonObject{{QStringLiteral("ReasonForCancellation"), text}};
    };
    // An accepted case has no attribute to name and holds null there. The padded reason differs
    // from the first case only in where its NUL stands.
    const struct {
        const char* what;
        QJsonObject request;
        int status;
        const char* named;  // none: taken
    } cases[] = {
        {"reason with a NUL inside", reason(QStringLiteral("Patient") + nul + QStringLiteral("left")), 0x0106,
         "ReasonForCancellation"},
        {"code meaning with a NUL inside", reasonCode(QStringLiteral("Wrong") + nul + QStringLiteral("entry")), 0x0106,
         "CodeMeaning"},
        {"code meaning of 70,000 bytes", reasonCode(QString(70000, QLatin1Char('M'))), mysql ? 0x0106 : 0x0000,
         mysql ? "CodeMeaning" : nullptr},
        {"padded reason", reason(QStringLiteral("Patient left") + nul), 0x0000, nullptr},
    };
    QJsonArray requests;
    int number = 0;
    // Every case has a workitem of its own and two requests, a creation and a cancel, because an
    // accepted cancel would spoil the workitem for the next case.
    for (const auto& c : cases) {
        const QString uid = QStringLiteral("1.2.826.0.1.92.%1").arg(++number);
        requests << UpsNodePeer::create(pushClass, uid, UpsNodePeer::standardWorkitem())
                 << UpsNodePeer::action(pushClass, uid, 2, c.request);
    }
    const QJsonArray results = UpsNodePeer(port, performerTitle, upsServiceTestOwnTitle).expectRun(requests);
    ASSERT_EQ(results.size(), requests.size());
    number = 0;
    for (const auto& c : cases) {
        // The counter starts at 0 here but was raised before use above, hence the 1 added. For the
        // third case it is 2: the UID ends in .3, and its results are at positions 4 and 5.
        const QString uid = QStringLiteral("1.2.826.0.1.92.%1").arg(number + 1);
        EXPECT_EQ(status(results, 2 * number), 0x0000) << c.what;
        EXPECT_EQ(status(results, 2 * number + 1), c.status) << c.what;
        if (c.named) {
            EXPECT_TRUE(errorComment(results, 2 * number + 1).contains(QLatin1String(c.named)))
                << c.what << ": " << errorComment(results, 2 * number + 1).toStdString();
        }
        // A refused cancel must leave the workitem scheduled, and an accepted one must have ended
        // it.
        EXPECT_EQ(column(uid, "STEP_STATUS").toString(),
                  c.status == 0x0000 ? QStringLiteral("CANCELED") : QStringLiteral("SCHEDULED"))
            << c.what;
        ++number;
    }
}

// A Transaction UID that can stand for no owner (a NUL inside, more than 64 characters) is refused
// naming it, and the workitem stays unclaimed; NUL padding at its end is no part of it.
TEST_P(UpsServiceTest, StateChangesUnderATransactionUidNoOwnerCanHaveAreRefused)
{
    const QString uid = created();
    // The length has to be given: taken as a plain C string, the literal would end at once and
    // give no bytes.
    const QByteArray nul("\0", 1);
    // The prefix has 12 characters, and 53 more make 65, one above the 64 that a UID may have. The
    // padded case stands last, because it claims the workitem that the refused ones have to leave
    // free.
    const struct {
        const char* what;
        QByteArray transactionUid;
        Uint16 status;
    } cases[] = {
        {"65 characters", "1.2.826.0.1." + QByteArray(53, '7'), 0x0106},
        {"a NUL inside", transactionA + nul + ".9", 0x0106},
        {"padded", transactionA + nul, 0x0000},
    };
    for (const auto& c : cases) {
        DcmDataset information;
        // Passing the length keeps the bytes after a NUL; the overload for plain C strings would
        // cut the value there and send a proper UID.
        information.putAndInsertString(DCM_TransactionUID, c.transactionUid.constData(),
                                       Uint32(c.transactionUid.size()));
        information.putAndInsertString(DCM_ProcedureStepState, "IN PROGRESS");
        EXPECT_EQ(action(uid, 1, information), c.status) << c.what;
        // Only a refusal has to carry an Error Comment that names the attribute.
        if (c.status != 0x0000) {
            EXPECT_NE(performer.errorComment().find("TransactionUID"), std::string::npos)
                << c.what << ": " << performer.errorComment();
        }
    }
    // The owner is stored without the NUL that the accepted request ended in.
    EXPECT_EQ(column(uid, "TRANSACTION_UID").toString(), QLatin1String(transactionA));
}

// An N-SET of the patient's and the request's attributes reaches what C-FIND matches, under the
// checks of a creation: a value no column can keep is refused and changes nothing.
TEST_P(UpsServiceTest, AnNSetOfIndexedAttributesIsFoundByItsNewValuesOrRefused)
{
    const QString uid = created();
    // Has the same name as the fixture's method and hides it, so the call inside needs `this->`.
    // It fixes the class and the workitem for the cases below.
    const auto nSet = [&](const std::function<void(DcmDataset&)>& fill) { return this->nSet(push, uid, fill); };
    const struct {
        DcmTagKey tag;
        std::optional<DcmTagKey> sequence;  // where C-FIND matches it
        const char* before;
        const char* after;
    } cases[] = {
        {DCM_PatientID, std::nullopt, "", "PNEW1"},
        {DCM_PatientName, std::nullopt, "DOE^JANE", "ROE^JANE"},
        {DCM_AdmissionID, std::nullopt, "", "ADM9"},
        {DCM_AccessionNumber, DCM_ReferencedRequestSequence, "", "ACC9"},
    };
    // Asks only whether this workitem is among the matches, searching where the case says the key
    // belongs.
    const auto finds = [&](const auto& c, const char* value) {
        const QSet<QString> uids
            = c.sequence ? foundInItem(*c.sequence, c.tag, value) : found({{c.tag, std::string(value)}});
        return uids.contains(uid);
    };
    for (const auto& c : cases) {
        const char* name = DcmTag(c.tag).getTagName();
        // A case without an old value skips this search and the one after the change.
        if (*c.before) {
            EXPECT_TRUE(finds(c, c.before)) << name;
        }
        EXPECT_EQ(nSet([&](DcmDataset& modifications) {
                      // Points at the modification list itself, or at the new item when the
                      // attribute belongs inside a sequence.
                      DcmItem* into = &modifications;
                      if (c.sequence)
                          modifications.findOrCreateSequenceItem(*c.sequence, into, -2);
                      into->putAndInsertString(c.tag, c.after);
                  }),
                  0x0000)
            << name;
        EXPECT_TRUE(finds(c, c.after)) << name;
        if (*c.before) {
            // The new value has to replace the old one for searches: a workitem still found by
            // both would mean that the old one was left in place.
            EXPECT_FALSE(finds(c, c.before)) << name;
        }
    }
    // 769 digits, too long to be kept. The same request also asks for a valid priority, which lets
    // the lines below check that nothing of a refused list is applied.
    const std::string longId(769, '7');
    EXPECT_EQ(nSet([&](DcmDataset& modifications) {
                  modifications.putAndInsertString(DCM_PatientID, longId.c_str());
                  modifications.putAndInsertString(DCM_ScheduledProcedureStepPriority, "LOW");
              }),
              0x0106);
    EXPECT_TRUE(found({{DCM_PatientID, "PNEW1"}}).contains(uid));
    // MEDIUM is the priority from the creation: the valid half of the refused request was not
    // carried out.
    EXPECT_EQ(column(uid, "PRIORITY").toString(), QStringLiteral("MEDIUM"));
}

// Runs every test of the fixture once for each SQL dialect, which the tests read through
// GetParam().
INSTANTIATE_FOR_BOTH_DIALECTS(UpsServiceTest);

// The same on a database server of the test's own, which the test stops.
using UpsOutageTest = OnOwnServers<UpsServiceTest>;

TEST_P(UpsOutageTest, ADatabaseOutageIsAFailureNotAnEmptyAnswer)
{
    // Stored while the server still runs, so there is a workitem that an empty but successful
    // answer would wrongly hide.
    created();
    // Stops only the server of the dialect under test. This comes after the setup and the
    // creation, which both need the database.
    ASSERT_TRUE(ownServers.stopServer(GetParam()));
    // The association was opened before the outage and has to carry the answer still: the search
    // ends with the failure status, not with success and no matches.
    expectFailedSearch(DCM_PatientName, "");
}

INSTANTIATE_FOR_BOTH_DIALECTS(UpsOutageTest);
