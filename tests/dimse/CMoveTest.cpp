/*
 * Runs C-MOVE requests against a store service in this process and checks the responses, the files
 * that reach a storescp, and the log. The fixture brings up the database, the peer cache and the
 * service, then stores a small archive through the service's own port. A test then registers a
 * destination, asks for a move with the movescu tool or over the fixture's own association, and
 * compares what arrived with what is stored. The destination has to be registered and the cache
 * reloaded before the move. Many tests end with an echo on the same association, to show that it
 * outlived the move.
 */
#include "DcmtkTool.h"
#include "FindscuRun.h"
#include "RetrieveArchive.h"
#include "StoreServiceSetup.h"
#include "StorescpPeer.h"
#include "TestScu.h"

#include "support/StoredPeers.h"
#include "dicom/records/AETitle.h"
#include "dicom/codec/DicomCodecs.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "dimse/AETitlesCache.h"
#include "settings/RegionalArchiveSettings.h"
#include "support/BrokenFrames.h"
#include "support/ConversionLayouts.h"
#include "support/FreePort.h"
#include "support/HangingListener.h"
#include "support/LogCapture.h"
#include "support/PixelImages.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The title the service answers to: prepareStoreService receives it, and the tools and the
// fixture's own association call it.
const QString cMoveTestOwnTitle = QStringLiteral("PACS_MOVE");
const QString moverTitle = QStringLiteral("MOVER");
const QString destinationTitle = QStringLiteral("DEST");

using RetrieveArchive::datasetBytes;
using RetrieveArchive::Placed;

// The responses of one C-MOVE: the pending ones, then the final one with its identifier.
struct MoveResponses {
    // Tells whether the exchange itself worked, apart from the DIMSE status in `final`. A refused
    // move still has a good condition, so tests check this first and the status after it.
    OFCondition condition;
    std::vector<T_DIMSE_C_MoveRSP> pending;
    // Zeroed, so that its status and counts hold defined values even if the exchange ends before a
    // final response is read.
    T_DIMSE_C_MoveRSP final{};
    // The UIDs joined by backslashes, as DICOM separates multiple values. Empty when the final
    // response came without an identifier or without that list.
    QString failedSopInstanceUids;
    QString errorComment;
};

// What the callback of DIMSE_moveUser collects, and after how many pending responses it cancels.
struct MoveProgress {
    // The pointers are borrowed: `move` keeps the responses on its stack and the association
    // belongs to `scu`. Both outlive the call to DIMSE_moveUser that uses them.
    MoveResponses* responses;
    T_ASC_Association* association;
    T_ASC_PresentationContextID contextId;
    // 0 never cancels, because the count it is compared with is already at least 1.
    int cancelAfter;
};

// Called by DIMSE_moveUser for a pending response, while the move is still running. That makes it
// the place to send a cancel on the same association and presentation context, naming the message
// ID of the request to be stopped.
void collectPending(void* data, T_DIMSE_C_MoveRQ* request, int, T_DIMSE_C_MoveRSP* response)
{
    auto* progress = static_cast<MoveProgress*>(data);
    // Stored as a copy, and before the comparison below, so that the response just received
    // counts: with cancelAfter 1 the cancel goes out on the first one.
    progress->responses->pending.push_back(*response);
    // Tested for equality and not for "at least", so one move sends at most one cancel however
    // many responses still follow.
    if (int(progress->responses->pending.size()) == progress->cancelAfter)
        DIMSE_sendCancelRequest(progress->association, progress->contextId, request->MessageID);
}

// The store service on a test database of either server, with the peer MOVER (find, store,
// retrieve), the objects of RetrieveArchive stored, and storescp as the move destination DEST.
class CMoveTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The steps build on each other: the database and the peer rows come first, then the cache
    // that reads them, then the service that is given the cache, and last the objects, which are
    // sent to the listening port. A fatal failure inside a helper returns from that helper alone,
    // hence the ASSERT_NO_FATAL_FAILURE wrappers that stop the setup too.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam(), 20);
        // MOVER gets the find, get and store rights and nothing named for moving. The moves in
        // these tests are made with these three.
        ASSERT_NO_FATAL_FAILURE(prepareStoreService(*db, cMoveTestOwnTitle, dir.filePath(QStringLiteral("tmp")),
                                                    dir.filePath(QStringLiteral("store")), moverTitle,
                                                    AERights::Find | AERights::Get | AERights::Store));
        // Reads the peers just prepared into the cache before the service starts, so that MOVER is
        // known when the first object is sent.
        peers.reload();
        port = freeTcpPort();
        service = std::make_unique<RunningStoreService>(port, peers);
        ASSERT_TRUE(service->listening());
        ASSERT_NO_FATAL_FAILURE(store(RetrieveArchive::objects()));
    }

    // Sends objects to the running service as MOVER. The folder, inside the temporary directory,
    // is a parameter so that a test storing objects of its own can keep their files apart from
    // those of SetUp in "sent".
    void store(const std::vector<Placed>& objects, const QString& folder = QStringLiteral("sent")) const
    {
        RetrieveArchive::store(objects, dir.filePath(folder), moverTitle, cMoveTestOwnTitle, port);
    }

    // A compressed multi-frame object stored, moved to DEST preferring `preferred`.
    void expectArrivesAsTheWholeConversion(E_TransferSyntax preferred, const QString& storescpOption);

    // Registers storescp (with the options) as DEST, with the preferred transfer syntax.
    std::unique_ptr<StorescpPeer> startDestination(const QStringList& options = {},
                                                   const QString& preferredTransferSyntax = QString())
    {
        // storescp has to be up before it is registered, since its port goes into the peer row.
        // The function returns a value, so it can use EXPECT but not ASSERT, which needs a void
        // function. The caller keeps the returned peer for as long as the destination is wanted.
        auto peer = std::make_unique<StorescpPeer>(destinationTitle, options);
        EXPECT_TRUE(peer->listening());
        registerDestination(peer->port(), preferredTransferSyntax);
        return peer;
    }

    // Usable without a storescp behind the port, which is how the tests of unreachable and silent
    // destinations use it. An empty preferred transfer syntax registers the peer without a
    // preference.
    void registerDestination(quint16 destinationPort, const QString& preferredTransferSyntax = QString())
    {
        const DbResult<int> id
            = storePeer(AETitle(-1, destinationTitle, QStringLiteral("127.0.0.1"), destinationPort, false, 0,
                                static_cast<int>(AETitleType::Dicom), preferredTransferSyntax, QString(), QString()));
        EXPECT_TRUE(id);
        // The service is already running at this point. Without the reload the new row would be in
        // the database but not in the cache the service was started with.
        peers.reload();
    }

    // The stored file of an object: the one file of the storage named after its SOP Instance UID.
    QString storedPath(const QString& sopInstanceUid) const
    {
        return RetrieveArchive::storedPath(dir.filePath(QStringLiteral("store")), sopInstanceUid);
    }

    // movescu from MOVER to DEST, with the model's option (-S, -P) and the -k keys.
    ToolResult movescu(const char* model, const QStringList& keys) const
    {
        // -d turns on the tool's debug output, which carries the status of the responses that
        // responseStatuses picks out. -aem names the destination, so the images go to DEST and not
        // back to movescu.
        QStringList arguments{QStringLiteral("-d"),   QLatin1String(model), QStringLiteral("-aet"), moverTitle,
                              QStringLiteral("-aec"), cMoveTestOwnTitle,    QStringLiteral("-aem"), destinationTitle};
        for (const QString& key : keys)
            arguments << QStringLiteral("-k") << key;
        arguments << QStringLiteral("127.0.0.1") << QString::number(port);
        return runTool(QStringLiteral("movescu"), arguments);
    }

    // A C-MOVE to DEST over an association of our own; cancels after that many pending responses.
    MoveResponses move(const QStringList& keys, const char* model = UID_MOVEStudyRootQueryRetrieveInformationModel,
                       const QString& destination = destinationTitle, int cancelAfter = 0)
    {
        // Turns "Name=value" texts into an identifier. A name other than the four compared below
        // is taken as the SOP Instance UID, so a misspelt key would silently become an image key.
        // A key without "=" goes out with an empty value, because value(1) of a one-part list is
        // an empty string. A backslash in a value makes it a list of values.
        DcmDataset identifier;
        for (const QString& key : keys) {
            const QStringList parts = key.split(QLatin1Char('='));
            DcmTagKey tag;
            if (parts[0] == QLatin1String("QueryRetrieveLevel"))
                tag = DCM_QueryRetrieveLevel;
            else if (parts[0] == QLatin1String("PatientID"))
                tag = DCM_PatientID;
            else if (parts[0] == QLatin1String("StudyInstanceUID"))
                tag = DCM_StudyInstanceUID;
            else if (parts[0] == QLatin1String("SeriesInstanceUID"))
                tag = DCM_SeriesInstanceUID;
            else
                tag = DCM_SOPInstanceUID;
            identifier.putAndInsertString(tag, parts.value(1).toLatin1().constData());
        }
        // Picks the overload taking a data set, which does the sending. Tests with values that
        // text keys can't carry call that one directly.
        return move(identifier, model, destination, cancelAfter);
    }

    // Sends one C-MOVE and blocks until its final response. The identifier is not const because
    // DIMSE_moveUser takes a plain pointer to it.
    MoveResponses move(DcmDataset& identifier, const char* model = UID_MOVEStudyRootQueryRetrieveInformationModel,
                       const QString& destination = destinationTitle, int cancelAfter = 0)
    {
        // Opened by the first move and kept for the later ones, so several moves of a test share
        // one association. The verification context is proposed for the echo that tests send
        // afterwards, since contexts can't be added once the association stands. The Study Root
        // move model is the one move context proposed, so another `model` would find no accepted
        // context.
        if (!scu.association()) {
            const std::vector<TestScu::Context> contexts{
                {UID_VerificationSOPClass, {UID_LittleEndianExplicitTransferSyntax}},
                {UID_MOVEStudyRootQueryRetrieveInformationModel, {UID_LittleEndianExplicitTransferSyntax}}};
            EXPECT_TRUE(scu.connect(port, moverTitle, cMoveTestOwnTitle, contexts).good());
        }
        T_DIMSE_C_MoveRQ request{};
        request.MessageID = scu.outgoing().nextMessageId();
        // Both request fields are fixed-size arrays. strlcpy cuts a longer text to fit and always
        // ends it with a NUL.
        OFStandard::strlcpy(request.AffectedSOPClassUID, model, sizeof(request.AffectedSOPClassUID));
        OFStandard::strlcpy(request.MoveDestination, destination.toLatin1().constData(),
                            sizeof(request.MoveDestination));
        request.Priority = DIMSE_PRIORITY_MEDIUM;
        // Announces that an identifier follows the command. The receiver relies on this field to
        // know whether to read a data set.
        request.DataSetType = DIMSE_DATASET_PRESENT;

        MoveResponses responses;
        const T_ASC_PresentationContextID contextId = scu.outgoing().acceptedContext(model);
        // Holds addresses of locals, which is fine because DIMSE_moveUser calls collectPending
        // only before it returns.
        MoveProgress progress{&responses, scu.association(), contextId, cancelAfter};
        DcmDataset* statusDetail = nullptr;
        DcmDataset* responseIdentifiers = nullptr;
        // DIMSE_BLOCKING waits without a time limit, so the 0 for the timeout has no effect. The
        // three null arguments are the network and the callback for incoming sub-operations: the
        // objects go to the destination's storescp, and this side has no store association to
        // accept.
        responses.condition = DIMSE_moveUser(scu.association(), contextId, &request, &identifier, collectPending,
                                             &progress, DIMSE_BLOCKING, 0, nullptr, nullptr, nullptr, &responses.final,
                                             &statusDetail, &responseIdentifiers);
        // DIMSE_moveUser allocates the status detail and the identifier and leaves them to the
        // caller to delete. Either may remain null, which unique_ptr accepts and the checks below
        // allow for.
        const std::unique_ptr<DcmDataset> ownedDetail(statusDetail);
        const std::unique_ptr<DcmDataset> ownedIdentifiers(responseIdentifiers);
        OFString failed;
        // The array getter joins all values with backslashes. findAndGetOFString, used for the
        // comment below, would give the first UID alone.
        if (responseIdentifiers
            && responseIdentifiers->findAndGetOFStringArray(DCM_FailedSOPInstanceUIDList, failed).good())
            responses.failedSopInstanceUids = QString::fromLatin1(failed.c_str());
        OFString comment;
        if (statusDetail && statusDetail->findAndGetOFString(DCM_ErrorComment, comment).good())
            responses.errorComment = QString::fromLatin1(comment.c_str());
        return responses;
    }

    // The order of the members matters, as they are destroyed from the last to the first: the
    // association closes first, then the service stops, then the cache and the database go, and
    // the directory holding the stored files is removed last.
    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    AETitlesCache peers;
    std::unique_ptr<RunningStoreService> service;
    quint16 port = 0;
    TestScu scu;
};

QStringList receivedUids(const StorescpPeer& peer)
{
    QStringList uids;
    for (const QString& name : peer.receivedFiles())
        uids << name.section(QLatin1Char('.'), 1);
    uids.sort();
    return uids;
}

}  // namespace

TEST_P(CMoveTest, MovescuAtEveryLevelDeliversExactlyTheStoredFiles)
{
    const auto destination = startDestination();
    // The "\\" in a key is a single backslash in the value, DICOM's separator. "2.1\\2.3" thus
    // asks for two studies in one request and brings the three objects of study 2.1 and the one of
    // 2.3.
    const struct {
        const char* model;
        QStringList keys;
        QStringList expected;
    } cases[] = {
        // The patient level on the Study Root model, by Patient ID.
        {"-S",
         {QStringLiteral("QueryRetrieveLevel=PATIENT"), QStringLiteral("PatientID=P1")},
         {QStringLiteral("2.1.1.1"), QStringLiteral("2.1.1.2"), QStringLiteral("2.1.2.1"), QStringLiteral("2.2.1.1")}},
        {"-S",
         {QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=2.1\\2.3")},
         {QStringLiteral("2.1.1.1"), QStringLiteral("2.1.1.2"), QStringLiteral("2.1.2.1"), QStringLiteral("2.3.1.1")}},
        {"-S",
         {QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("StudyInstanceUID=2.1"),
          QStringLiteral("SeriesInstanceUID=2.1.1")},
         {QStringLiteral("2.1.1.1"), QStringLiteral("2.1.1.2")}},
        {"-S",
         {QStringLiteral("QueryRetrieveLevel=IMAGE"), QStringLiteral("StudyInstanceUID=2.1"),
          QStringLiteral("SeriesInstanceUID=2.1.2"), QStringLiteral("SOPInstanceUID=2.1.2.1")},
         {QStringLiteral("2.1.2.1")}},
    };
    for (const auto& testCase : cases) {
        // One storescp serves the whole table, so what an earlier case delivered has to be
        // forgotten, or it would count for this one.
        destination->forgetReceived();
        const ToolResult result = movescu(testCase.model, testCase.keys);
        const std::string context = testCase.keys.join(QLatin1Char(' ')).toStdString();
        ASSERT_TRUE(result.finished && result.exitCode == 0) << context << result.output.toStdString();

        // One pending response per object, then success.
        QVector<quint16> expectedStatuses(testCase.expected.size(), 0xFF00);
        // For the patient case with its four objects this gives 0xFF00 four times and then 0x0000,
        // so a missing or an extra pending response shows as well as a wrong status.
        expectedStatuses << 0x0000;
        EXPECT_EQ(responseStatuses(result), expectedStatuses) << context;
        ASSERT_EQ(receivedUids(*destination), testCase.expected) << context;
        for (const QString& name : destination->receivedFiles()) {
            const QString stored = storedPath(name.section(QLatin1Char('.'), 1));
            ASSERT_FALSE(stored.isEmpty()) << name.toStdString();
            // Data sets are compared and not whole files, because the receiver writes a file meta
            // header of its own.
            EXPECT_EQ(datasetBytes(destination->receivedPath(name)), datasetBytes(stored)) << name.toStdString();
        }
    }
}

// Patient IDs with a NUL inside are refused as they come: indexed cut at the NUL, "NSX<NUL>A" and
// "NSX<NUL>B" would be one patient "NSX", and a C-MOVE of that patient would send both patients'
// images. NULs that pad a Patient ID's end are dropped.
TEST_P(CMoveTest, PatientIdsWithANulInsideNeverMergeIntoOnePatient)
{
    // The lengths given to std::string are essential: built from the literal alone, the text would
    // end at the NUL. "NSX\0A" with length 5 is N, S, X, NUL and A, while "NSX\0" with length 4
    // has the NUL as mere padding at its end.
    const struct {
        std::string patientId;
        const char* sopInstanceUid;
        quint16 status;
    } sent[] = {
        {std::string("NSX\0A", 5), "4.1.1.1", 0xC000},
        {std::string("NSX\0B", 5), "4.2.1.1", 0xC000},
        {std::string("NSX\0", 4), "4.3.1.1", 0x0000},
    };
    // -nh keeps storescu going after a refused object. Without it the first 0xC000 would end the
    // run, and the other two objects would never be sent.
    QStringList arguments{
        QStringLiteral("-d"),   QStringLiteral("-nh"), QStringLiteral("-aet"),      moverTitle,
        QStringLiteral("-aec"), cMoveTestOwnTitle,     QStringLiteral("127.0.0.1"), QString::number(port)};
    QVector<quint16> expected;
    for (const auto& object : sent) {
        const QString uid = QLatin1String(object.sopInstanceUid);
        const auto dataset = TestDatasets::image({UID_CTImageStorage, "CT"}, object.sopInstanceUid);
        // The overload with a length, which carries the NUL into the element. The one without it
        // stops at the first NUL.
        dataset->putAndInsertString(DCM_PatientID, object.patientId.c_str(), Uint32(object.patientId.size()));
        dataset->putAndInsertString(DCM_StudyInstanceUID, uid.section(QLatin1Char('.'), 0, 1).toLatin1().constData());
        dataset->putAndInsertString(DCM_SeriesInstanceUID, uid.section(QLatin1Char('.'), 0, 2).toLatin1().constData());
        const QString path = dir.filePath(uid);
        ASSERT_TRUE(TestDatasets::save(*dataset, path));
        arguments << path;
        expected << object.status;
    }
    const ToolResult stored = runTool(QStringLiteral("storescu"), arguments);
    EXPECT_EQ(responseStatuses(stored), expected) << stored.output.toStdString();

    // Asks for the shortened ID that the refused objects would have ended up under. Study 4.3
    // alone may answer; 4.1 or 4.2 here would mean that a refused object was indexed after all.
    const FindAnswer found = runFindscu(moverTitle, cMoveTestOwnTitle, port, {QStringLiteral("-S")},
                                        {QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("PatientID=NSX"),
                                         QStringLiteral("StudyInstanceUID")});
    ASSERT_TRUE(found.finalStatusIs("Success")) << found.tool.output.toStdString();
    EXPECT_EQ(found.values(DCM_StudyInstanceUID), QSet<QString>{QStringLiteral("4.3")});

    const auto destination = startDestination();
    // The same question put to C-MOVE at the patient level, where a merged patient would show as
    // more than one delivered object.
    const ToolResult moved
        = movescu("-S", {QStringLiteral("QueryRetrieveLevel=PATIENT"), QStringLiteral("PatientID=NSX")});
    ASSERT_TRUE(moved.finished && moved.exitCode == 0) << moved.output.toStdString();
    EXPECT_EQ(receivedUids(*destination), QStringList{QStringLiteral("4.3.1.1")});
}

// A key holding a NUL inside is refused as a find refuses it, with nothing sent: read cut at the
// NUL, it would name another value's objects. NULs padding a key's end match as they always did.
TEST_P(CMoveTest, KeysWithANulInsideAreRefusedAndNulPaddingMatches)
{
    const auto destination = startDestination();
    for (const RetrieveArchive::KeyWithNul& testCase : RetrieveArchive::keysWithNul()) {
        destination->forgetReceived();
        // Handed over as a data set, because the overload with text keys passes its values as
        // NUL-terminated strings and would cut them before they were sent.
        const MoveResponses responses = move(*RetrieveArchive::identifier(testCase));
        const std::string context = RetrieveArchive::describe(testCase);
        ASSERT_TRUE(responses.condition.good()) << context << responses.condition.text();
        // An empty `retrieved` marks a key that has to be refused, so a single field decides the
        // status, the number of pending responses and the files expected. A key that is valid but
        // matches nothing can't be expressed in this table.
        EXPECT_EQ(responses.final.DimseStatus, testCase.retrieved.isEmpty() ? 0xA900 : 0x0000) << context;
        EXPECT_EQ(responses.errorComment, QLatin1String(testCase.refusal)) << context;
        EXPECT_EQ(int(responses.pending.size()), testCase.retrieved.size()) << context;
        EXPECT_EQ(receivedUids(*destination), testCase.retrieved) << context;
    }
    // Checks the association after the last refusal, and so also that the refusals before it left
    // it in working order.
    expectEchoAnswered(scu);
}

// Study 2.1 has three objects. A pending response reports the state after a sub-operation, so the
// pairs of remaining and completed run 2 and 1, 1 and 2, 0 and 3, and the last one already has
// nothing remaining.
TEST_P(CMoveTest, PendingResponsesCountDown)
{
    const auto destination = startDestination();
    const MoveResponses responses
        = move({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=2.1")});
    ASSERT_TRUE(responses.condition.good()) << responses.condition.text();
    // Fatal, because the loop below indexes three elements.
    ASSERT_EQ(responses.pending.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(responses.pending[i].NumberOfRemainingSubOperations, 2 - i);
        EXPECT_EQ(responses.pending[i].NumberOfCompletedSubOperations, i + 1);
        EXPECT_EQ(responses.pending[i].NumberOfFailedSubOperations, 0);
    }
    EXPECT_EQ(responses.final.DimseStatus, 0x0000);
    EXPECT_TRUE(responses.failedSopInstanceUids.isEmpty());
    EXPECT_EQ(destination->receivedFiles().size(), 3);
    // The same association takes the next request.
    expectEchoAnswered(scu);
}

// The destination's preferred syntax decides what is sent: an object stored uncompressed has to
// arrive as JPEG baseline.
TEST_P(CMoveTest, DestinationWithJpegBaselinePreferredReceivesJpegBaseline)
{
    // An 8-bit object, which JPEG baseline can hold.
    auto dataset = TestDatasets::image({UID_SecondaryCaptureImageStorage, "OT"}, "2.4.1.1");
    dataset->putAndInsertString(DCM_PatientID, "P4");
    dataset->putAndInsertString(DCM_StudyInstanceUID, "2.4");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, "2.4.1");
    // The three values have to agree: 8 bits stored in 8 allocated put the highest bit at 7, which
    // is the stored bits minus one.
    dataset->putAndInsertUint16(DCM_BitsAllocated, 8);
    dataset->putAndInsertUint16(DCM_BitsStored, 8);
    dataset->putAndInsertUint16(DCM_HighBit, 7);
    std::vector<Uint8> pixels(64 * 64);
    // The values climb from 0 to 250 and start again, so pixel 250 is 250 and pixel 251 is 0. They
    // fit in 8 bits, and since 251 is no multiple of 64 the rows of 64 differ from one another.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint8(i % 251);
    dataset->putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    const QString path = dir.filePath(QStringLiteral("eight-bit.dcm"));
    ASSERT_TRUE(TestDatasets::save(*dataset, path));
    const ToolResult sent = runTool(QStringLiteral("storescu"),
                                    {QStringLiteral("-aet"), moverTitle, QStringLiteral("-aec"), cMoveTestOwnTitle,
                                     QStringLiteral("127.0.0.1"), QString::number(port), path});
    ASSERT_EQ(sent.exitCode, 0) << sent.output.toStdString();

    // The codecs the server registers at start-up.
    ASSERT_TRUE(DicomCodecs::registerCodecs());
    // A scope guard that unregisters the codecs when the test ends, also when an ASSERT returns
    // early. The address of `port` merely serves as a pointer that is not null, since unique_ptr
    // skips its deleter for a null one; the deleter ignores it.
    const std::unique_ptr<void, void (*)(void*)> codecs(&port, [](void*) { DicomCodecs::unregisterCodecs(); });
    // +xa lets storescp accept every transfer syntax it supports. Its defaults take uncompressed
    // syntaxes alone, and the JPEG offer would be refused.
    const auto destination = startDestination({QStringLiteral("+xa")}, QStringLiteral(UID_JPEGProcess1TransferSyntax));
    const MoveResponses responses
        = move({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=2.4")});
    EXPECT_EQ(responses.final.DimseStatus, 0x0000);
    ASSERT_EQ(destination->receivedFiles(), QStringList{QStringLiteral("SC.2.4.1.1")});
    DcmFileFormat received;
    ASSERT_TRUE(
        received.loadFile(destination->receivedPath(QStringLiteral("SC.2.4.1.1")).toLocal8Bit().constData()).good());
    // getOriginalXfer is the syntax the file was read in, so this tells how the object arrived and
    // not what it could be converted to.
    EXPECT_EQ(received.getDataset()->getOriginalXfer(), EXS_JPEGProcess1);
}

// A compressed object for a destination preferring another syntax (storescp accepting it with its
// option) is converted one frame at a time into a file it is sent from: what arrives is what
// converting the whole stored object gives, written in the syntax it arrived in.
void CMoveTest::expectArrivesAsTheWholeConversion(E_TransferSyntax preferred, const QString& storescpOption)
{
    // The codecs the server registers at start-up.
    ASSERT_TRUE(DicomCodecs::registerCodecs());
    const std::unique_ptr<void, void (*)(void*)> codecs(&port, [](void*) { DicomCodecs::unregisterCodecs(); });
    PixelImages::Shape shape = PixelImages::sized(8, 8, 16, 1);
    // Several frames, so that the conversion has to carry on past the first one and put the
    // results together in order.
    shape.frames = 3;
    std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    dataset->putAndInsertString(DCM_SOPInstanceUID, "2.6.1.1");
    dataset->putAndInsertString(DCM_StudyInstanceUID, "2.6");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, "2.6.1");
    dataset->putAndInsertString(DCM_PatientID, "P6");
    // The RLE form has to exist in the data set before saveFile is asked for that syntax. RLE is
    // lossless, so the pixel values stay as they were made.
    ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, EXS_RLELossless).good());
    const QString path = dir.filePath(QStringLiteral("rle.dcm"));
    // DcmFileFormat copies the data set it is given, so `dataset` keeps its ownership and nothing
    // is deleted twice.
    ASSERT_TRUE(DcmFileFormat(dataset.get()).saveFile(QFile::encodeName(path).constData(), EXS_RLELossless).good());
    // -xr makes storescu propose RLE, so that the object reaches the archive compressed and the
    // move has something to decode.
    const ToolResult sent = runTool(QStringLiteral("storescu"),
                                    {QStringLiteral("-xr"), QStringLiteral("-aet"), moverTitle, QStringLiteral("-aec"),
                                     cMoveTestOwnTitle, QStringLiteral("127.0.0.1"), QString::number(port), path});
    ASSERT_EQ(sent.exitCode, 0) << sent.output.toStdString();

    // An empty option has to become an empty list. Put into the list as it is, it would reach
    // storescp as an empty argument.
    const QStringList options = storescpOption.isEmpty() ? QStringList() : QStringList{storescpOption};
    const auto destination = startDestination(options, QLatin1String(DcmXfer(preferred).getXferID()));
    const MoveResponses responses
        = move({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=2.6")});
    EXPECT_EQ(responses.final.DimseStatus, 0x0000);
    ASSERT_EQ(destination->receivedFiles(), QStringList{QStringLiteral("SC.2.6.1.1")});
    DcmFileFormat received;
    ASSERT_TRUE(
        received.loadFile(QFile::encodeName(destination->receivedPath(QStringLiteral("SC.2.6.1.1"))).constData())
            .good());
    // Fatal, because comparing bytes makes sense only if the object came in the preferred syntax.
    // It also rules out that the object was passed on as stored.
    ASSERT_EQ(received.getDataset()->getOriginalXfer(), preferred);
    DcmFileFormat stored;
    ASSERT_TRUE(stored.loadFile(QFile::encodeName(storedPath(QStringLiteral("2.6.1.1"))).constData()).good());
    // Shows that the archive kept the object in RLE, so the conversion took place during the move
    // and not when the object was stored.
    ASSERT_EQ(stored.getDataset()->getOriginalXfer(), EXS_RLELossless);
    // Builds the reference: the stored object converted in memory as a whole, with no
    // frame-by-frame file in between.
    ASSERT_TRUE(TransferSyntaxConversion::convert(*stored.getDataset(), preferred).good());
    // The data sets alone, written as they were sent.
    const QString arrivedSet = dir.filePath(QStringLiteral("arrived.set"));
    const QString wholeSet = dir.filePath(QStringLiteral("whole.set"));
    // Both sides go through the same writer with the same syntax. Differences that come from how a
    // file was written drop out, and a difference in the bytes is one of content.
    ASSERT_TRUE(received.getDataset()->saveFile(QFile::encodeName(arrivedSet).constData(), preferred).good());
    ASSERT_TRUE(stored.getDataset()->saveFile(QFile::encodeName(wholeSet).constData(), preferred).good());
    QFile arrived(arrivedSet);
    QFile whole(wholeSet);
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly) && whole.open(QIODevice::ReadOnly));
    EXPECT_EQ(arrived.readAll(), whole.readAll());
}

// The uncompressed target, which needs no storescp option: the empty string leaves storescp at its
// defaults, and these accept explicit VR little endian.
TEST_P(CMoveTest, CompressedObjectConvertedFrameByFrameArrivesAsTheWholeConversion)
{
    expectArrivesAsTheWholeConversion(EXS_LittleEndianExplicit, QString());
}

// Deflated: the file holds the data set inflated, deflated as it is sent.
TEST_P(CMoveTest, CompressedObjectArrivesDeflatedAsTheWholeConversion)
{
    // +xd makes storescp accept the deflated syntax, which its defaults leave out.
    expectArrivesAsTheWholeConversion(EXS_DeflatedLittleEndianExplicit, QStringLiteral("+xd"));
}

// Lossy JPEG 2000: its header names the compression ratio of all frames.
TEST_P(CMoveTest, CompressedObjectArrivesInLossyJpeg2000AsTheWholeConversion)
{
    // +xw does the same for lossy JPEG 2000. The reference is compressed as well, so the two
    // compressed results have to agree byte for byte.
    expectArrivesAsTheWholeConversion(EXS_JPEG2000, QStringLiteral("+xw"));
}

// The layouts whose conversion is easily made wrong (odd 8-bit frames in OW, big endian, palette
// colour, an overlay in the pixel data, 1 and 12 bits), moved to a destination preferring each
// syntax: what arrives is what converting the whole stored object gives, or, where that can't be
// made, the stored object in its own syntax.
TEST_P(CMoveTest, EveryLayoutArrivesAsTheWholeConversionOrAsStored)
{
    ASSERT_TRUE(DicomCodecs::registerCodecs());
    const std::unique_ptr<void, void (*)(void*)> codecs(&port, [](void*) { DicomCodecs::unregisterCodecs(); });
    // The same UID is written out again in the move's key below, and the two have to stay equal.
    const char* study = "7.7";
    ASSERT_NO_FATAL_FAILURE(RetrieveArchive::storeLayouts(study, dir.filePath(QStringLiteral("layouts")), moverTitle,
                                                          cMoveTestOwnTitle, port));
    // One storescp taking every syntax, known under a title of its own for each preferred syntax.
    // Bit-preserving: the data set written as it arrived.
    StorescpPeer destination(destinationTitle, {QStringLiteral("+xa"), QStringLiteral("+B")});
    ASSERT_TRUE(destination.listening());
    for (int t = 0; t < ConversionLayouts::routeTargetCount; ++t) {
        const E_TransferSyntax target = ConversionLayouts::routeTargets[t];
        // Gives LAYOUTS0, LAYOUTS1 and so on. A peer row holds one preferred syntax, so a title
        // per target lets one storescp stand for destinations with different preferences.
        const QString title = QStringLiteral("LAYOUTS%1").arg(t);
        ASSERT_TRUE(storePeer(AETitle(-1, title, QStringLiteral("127.0.0.1"), destination.port(), false, 0,
                                      static_cast<int>(AETitleType::Dicom), QLatin1String(DcmXfer(target).getXferID()),
                                      QString(), QString())));
        peers.reload();
        const MoveResponses responses
            = move({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=7.7")},
                   UID_MOVEStudyRootQueryRetrieveInformationModel, title);
        // Success is expected for every target, also where some layouts can't be converted: an
        // object sent in its stored syntax counts as completed.
        EXPECT_EQ(responses.final.DimseStatus, 0x0000) << DcmXfer(target).getXferName();
        for (int i = 0; i < ConversionLayouts::layoutCount; ++i) {
            const std::string label
                = std::string(ConversionLayouts::layouts[i].name) + " to " + DcmXfer(target).getXferName();
            const QString uid = ConversionLayouts::instanceUid(i, study);
            const QString stored = storedPath(uid);
            // An empty result means that the conversion can't be made. The branch below then
            // expects the stored object, in the syntax its file has.
            QByteArray expected = ConversionLayouts::wholeConversion(stored, target);
            E_TransferSyntax expectedSyntax = target;
            if (expected.isEmpty()) {
                DcmFileFormat asStored;
                ASSERT_TRUE(asStored.loadFile(QFile::encodeName(stored).constData()).good()) << label;
                expectedSyntax = asStored.getDataset()->getOriginalXfer();
                expected = ConversionLayouts::dataSetBytes(*asStored.getDataset(), expectedSyntax);
            }
            DcmFileFormat received;
            const QString arrivedPath = destination.receivedPath(QStringLiteral("SC.") + uid);
            ASSERT_TRUE(received.loadFile(QFile::encodeName(arrivedPath).constData()).good()) << label;
            ASSERT_EQ(received.getDataset()->getOriginalXfer(), expectedSyntax) << label;
            const QByteArray arrived = ConversionLayouts::dataSetOfFile(arrivedPath);
            // The next target delivers the same UIDs under the same file names. A file left here
            // could be taken for the next round's delivery if that one failed to arrive, so it is
            // removed once its bytes are read.
            QFile::remove(arrivedPath);
            // Two empty arrays would compare equal, so an expectation that came out empty must not
            // pass unnoticed.
            EXPECT_FALSE(expected.isEmpty()) << label;
            // Both sides pass through the same `comparable` step for the same syntax. Written as
            // EXPECT_TRUE around ==, a failure prints the label and not the whole of both data
            // sets.
            EXPECT_TRUE(ConversionLayouts::comparable(arrived, expectedSyntax)
                        == ConversionLayouts::comparable(expected, expectedSyntax))
                << label;
        }
    }
}

// Objects holding a frame that can't be decoded, among whole ones of their study, moved to a
// destination preferring explicit VR little endian and taking uncompressed syntaxes only: each
// fails alone (offered as stored, which the destination refuses), nothing of it sent in the
// preferred syntax, and the others arrive whole on the association that goes on.
TEST_P(CMoveTest, ObjectsWithAFrameThatFailsToDecodeFailAloneAndTheRestArriveWhole)
{
    ASSERT_TRUE(DicomCodecs::registerCodecs());
    const std::unique_ptr<void, void (*)(void*)> codecs(&port, [](void*) { DicomCodecs::unregisterCodecs(); });
    // Filled by storeBrokenFrames with what it stored. The lists of whole and broken UIDs further
    // down are both drawn from it, so the expectations follow the objects and no counts are
    // written here.
    std::vector<BrokenFrames::Object> objects;
    ASSERT_NO_FATAL_FAILURE(RetrieveArchive::storeBrokenFrames(
        QStringLiteral("8.5"), dir.filePath(QStringLiteral("broken")), moverTitle, cMoveTestOwnTitle, port, objects));

    // Bit-preserving: the data set written as it arrived.
    const auto destination
        = startDestination({QStringLiteral("+B")}, QStringLiteral(UID_LittleEndianExplicitTransferSyntax));
    const MoveResponses responses
        = move({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=8.5")});
    ASSERT_TRUE(responses.condition.good()) << responses.condition.text();
    // 0xB000 is the warning status of a move that completed with failures, in contrast to the
    // 0xA702 expected elsewhere when nothing could be delivered.
    EXPECT_EQ(responses.final.DimseStatus, 0xB000);
    const QStringList whole = BrokenFrames::uids(objects, false);
    const QStringList broken = BrokenFrames::uids(objects, true);
    EXPECT_EQ(responses.final.NumberOfCompletedSubOperations, whole.size());
    EXPECT_EQ(responses.final.NumberOfFailedSubOperations, broken.size());
    // Sorted before comparing, so the test checks which objects failed and leaves open in which
    // order they were listed.
    QStringList failed = responses.failedSopInstanceUids.split(QLatin1Char('\\'));
    failed.sort();
    EXPECT_EQ(failed, broken);
    ASSERT_EQ(receivedUids(*destination), whole);
    for (const QString& uid : whole) {
        // The reference for a whole object is its complete conversion. It is checked for being
        // empty first, so that a conversion that failed here can't pass as an expectation.
        const QByteArray expected = ConversionLayouts::wholeConversion(storedPath(uid), EXS_LittleEndianExplicit);
        ASSERT_FALSE(expected.isEmpty()) << uid.toStdString();
        EXPECT_EQ(ConversionLayouts::dataSetOfFile(destination->receivedPath(QStringLiteral("SC.") + uid)), expected)
            << uid.toStdString();
    }
    expectEchoAnswered(scu);
}

// Covers two ways for a single object to fail: the destination doesn't accept its SOP class, or
// its file is gone from the storage.
TEST_P(CMoveTest, RefusedAndMissingObjectsFailWithTheirUidsListedAndTheRestGoesOn)
{
    // Accepts CT (and verification) only.
    const QString config = dir.filePath(QStringLiteral("ct-only.cfg"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // storescp resolves the names in steps: the profile CT points to the contexts CtOnly, which
    // pair CT image storage and verification with the syntax list Uncompressed. "\\" is one
    // backslash in the file, the separator between class and list.
    file.write("[[TransferSyntaxes]]\n[Uncompressed]\nTransferSyntax1 = LittleEndianImplicit\n"
               "TransferSyntax2 = LittleEndianExplicit\n"
               "[[PresentationContexts]]\n[CtOnly]\nPresentationContext1 = CTImageStorage\\Uncompressed\n"
               "PresentationContext2 = VerificationSOPClass\\Uncompressed\n"
               "[[Profiles]]\n[CT]\nPresentationContexts = CtOnly\n");
    // Closed before storescp starts, so that the text is on disk when storescp reads it.
    file.close();
    const auto destination = startDestination({QStringLiteral("-xf"), config, QStringLiteral("CT")});

    // Study 2.1 has two CT objects and one MR object: two complete and one fails, which gives
    // 0xB000. Series 2.1.2 holds the MR object alone, so nothing completes and the status is
    // 0xA702. Both cases have exactly one failure, which is why the loop compares with a fixed 1.
    const struct {
        QStringList keys;
        quint16 status;
        int completed;
        QString failed;
        QStringList received;
    } cases[] = {
        // The MR object is refused by the destination.
        {{QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=2.1")},
         0xB000,
         2,
         QStringLiteral("2.1.2.1"),
         {QStringLiteral("2.1.1.1"), QStringLiteral("2.1.1.2")}},
        {{QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("SeriesInstanceUID=2.1.2")},
         0xA702,
         0,
         QStringLiteral("2.1.2.1"),
         {}},
    };
    for (const auto& testCase : cases) {
        destination->forgetReceived();
        const MoveResponses responses = move(testCase.keys);
        const std::string context = testCase.keys.join(QLatin1Char(' ')).toStdString();
        ASSERT_TRUE(responses.condition.good()) << context;
        EXPECT_EQ(responses.final.DimseStatus, testCase.status) << context;
        EXPECT_EQ(responses.final.NumberOfCompletedSubOperations, testCase.completed) << context;
        EXPECT_EQ(responses.final.NumberOfFailedSubOperations, 1) << context;
        EXPECT_EQ(responses.final.NumberOfRemainingSubOperations, 0) << context;
        EXPECT_EQ(responses.failedSopInstanceUids, testCase.failed) << context;
        EXPECT_EQ(receivedUids(*destination), testCase.received) << context;
    }

    // A stored file that went missing fails its sub-operation alone.
    destination->forgetReceived();
    ASSERT_TRUE(QFile::remove(storedPath(QStringLiteral("2.1.1.1"))));
    const MoveResponses responses
        = move({QStringLiteral("QueryRetrieveLevel=IMAGE"), QStringLiteral("StudyInstanceUID=2.1"),
                QStringLiteral("SeriesInstanceUID=2.1.1"), QStringLiteral("SOPInstanceUID=2.1.1.1\\2.1.1.2")});
    EXPECT_EQ(responses.final.DimseStatus, 0xB000);
    EXPECT_EQ(responses.final.NumberOfCompletedSubOperations, 1);
    EXPECT_EQ(responses.failedSopInstanceUids, QStringLiteral("2.1.1.1"));
    EXPECT_EQ(receivedUids(*destination), QStringList{QStringLiteral("2.1.1.2")});
}

// Six objects of one series, with the second, third and fifth made unreadable in different ways.
// Good objects stand before, between and after the bad ones, so a failure that spilled over to a
// neighbour would show.
TEST_P(CMoveTest, UnreadableFilesAmidASeriesFailAloneAndTheObjectsAroundThemGo)
{
    std::vector<Placed> series;
    for (const char* uid : {"2.5.1.1", "2.5.1.2", "2.5.1.3", "2.5.1.4", "2.5.1.5", "2.5.1.6"})
        series.push_back({"P5", "2.5", "2.5.1", UID_CTImageStorage, "CT", uid});
    // Stored intact through the service and damaged only afterwards, so the database knows all six
    // and the move tries all six.
    ASSERT_NO_FATAL_FAILURE(store(series, QStringLiteral("series")));
    // One file gone, one that is no DICOM at all, one cut short in its pixel data: each is found
    // unreadable while the object before it is being sent.
    ASSERT_TRUE(QFile::remove(storedPath(QStringLiteral("2.5.1.2"))));
    QFile garbage(storedPath(QStringLiteral("2.5.1.3")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 2048 times "x" leaves no DICM marker after the 128-byte preamble, so the content can't pass
    // for a DICOM file.
    garbage.write(QByteArray(2048, 'x'));
    garbage.close();
    QFile cut(storedPath(QStringLiteral("2.5.1.5")));
    // The header stays readable and the loss lies at the end of the file. An object like this
    // looks sound until its pixel data is read.
    ASSERT_TRUE(cut.resize(cut.size() - 1000));

    const auto destination = startDestination();
    const MoveResponses responses
        = move({QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("SeriesInstanceUID=2.5.1")});
    ASSERT_TRUE(responses.condition.good()) << responses.condition.text();
    // One pending response per delivered object, its counts in step with what went before it.
    ASSERT_EQ(responses.pending.size(), 3u);
    // Completed has to rise by one with each response, and the three counts have to add up to 6.
    // When the second object is delivered with two failures counted, for example, 2 are completed,
    // 2 failed and 2 remain. How many failures an individual response already includes is left
    // open.
    for (size_t i = 0; i < responses.pending.size(); ++i) {
        const T_DIMSE_C_MoveRSP& pending = responses.pending[i];
        EXPECT_EQ(pending.NumberOfCompletedSubOperations, int(i) + 1) << i;
        EXPECT_EQ(pending.NumberOfRemainingSubOperations + pending.NumberOfCompletedSubOperations
                      + pending.NumberOfFailedSubOperations,
                  6)
            << i;
    }
    EXPECT_EQ(responses.final.DimseStatus, 0xB000);
    EXPECT_EQ(responses.final.NumberOfCompletedSubOperations, 3);
    EXPECT_EQ(responses.final.NumberOfFailedSubOperations, 3);
    EXPECT_EQ(responses.final.NumberOfRemainingSubOperations, 0);
    QStringList failed = responses.failedSopInstanceUids.split(QLatin1Char('\\'));
    failed.sort();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(failed, (QStringList{QStringLiteral("2.5.1.2"), QStringLiteral("2.5.1.3"), QStringLiteral("2.5.1.5")}));
    ASSERT_EQ(receivedUids(*destination),
              (QStringList{QStringLiteral("2.5.1.1"), QStringLiteral("2.5.1.4"), QStringLiteral("2.5.1.6")}));
    for (const QString& name : destination->receivedFiles())
        EXPECT_EQ(datasetBytes(destination->receivedPath(name)),
                  datasetBytes(storedPath(name.section(QLatin1Char('.'), 1))))
            << name.toStdString();
    expectEchoAnswered(scu);
}

// An unknown title and a known peer that can't be reached get different statuses: 0xA801 for
// NOBODY, which no peer row names, and 0xC000 for DEST. Both are final responses on a good
// association, which then carries the next request.
TEST_P(CMoveTest, UnknownOrUnreachableDestinationsAreAnsweredAndTheAssociationGoesOn)
{
    // Registered, but nothing listens there.
    registerDestination(freeTcpPort());
    const QStringList study{QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=2.1")};

    // Started after the setup and the registration, so the lines collected are those of the two
    // moves.
    LogCapture log;
    const MoveResponses unknown = move(study, UID_MOVEStudyRootQueryRetrieveInformationModel, QStringLiteral("NOBODY"));
    ASSERT_TRUE(unknown.condition.good()) << unknown.condition.text();
    EXPECT_EQ(unknown.final.DimseStatus, 0xA801);
    EXPECT_TRUE(unknown.pending.empty());

    const MoveResponses unreachable = move(study);
    ASSERT_TRUE(unreachable.condition.good()) << unreachable.condition.text();
    EXPECT_EQ(unreachable.final.DimseStatus, 0xC000);
    QStringList problems;
    for (const QString& line : log.lines()) {
        if (line.contains(QStringLiteral("[ERROR]")) || line.contains(QStringLiteral("[WARN]")))
            problems << line;
    }
    // One line for both moves together: the unknown title may not log a warning or an error, and
    // the unreachable peer is reported once and not for each of the three objects of the study.
    ASSERT_EQ(problems.size(), 1) << problems.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(problems.first().contains(QStringLiteral("DEST"))) << problems.first().toStdString();
    expectEchoAnswered(scu);
}

// Differs from an unreachable port, where the failure comes at once: here nothing answers, so the
// service has to give up by itself, and the move must still get its final response.
TEST_P(CMoveTest, ADestinationThatNeverAnswersTheConnectFailsAtTheTcpTimeout)
{
    HangingListener silent;
    ASSERT_TRUE(silent.hanging());
    registerDestination(silent.port());
    // The settings object is obtained through instance(), so the change is made on the object that
    // other code gets from the same call. The timeout has to be set before the move that depends
    // on it.
    RegionalArchiveSettings* regional = RegionalArchiveSettings::instance();
    ASSERT_TRUE(regional->loadSettings());
    ASSERT_TRUE(regional->setTcpConnectionTimeout(1000));

    QElapsedTimer clock;
    clock.start();
    const MoveResponses responses
        = move({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=2.1")});
    ASSERT_TRUE(responses.condition.good()) << responses.condition.text();
    EXPECT_EQ(responses.final.DimseStatus, 0xC000);
    // The clock is in milliseconds and also covers opening the association. The wide limit leaves
    // room for a slow machine while still failing if the move waited without end.
    EXPECT_LT(clock.elapsed(), 8000);
    expectEchoAnswered(scu);
}

// Patient P1 has four objects and the cancel goes out on the first pending response. The test
// doesn't fix how many objects get through, as that depends on timing, but fewer than four must.
TEST_P(CMoveTest, CancelStopsTheMoveWithCancelStatus)
{
    // Each C-STORE is answered a second late, so the cancel arrives while objects remain.
    const auto destination = startDestination({QStringLiteral("--sleep-after"), QStringLiteral("1")});
    const MoveResponses responses = move({QStringLiteral("QueryRetrieveLevel=PATIENT"), QStringLiteral("PatientID=P1")},
                                         UID_MOVEStudyRootQueryRetrieveInformationModel, destinationTitle, 1);
    ASSERT_TRUE(responses.condition.good()) << responses.condition.text();
    EXPECT_EQ(responses.final.DimseStatus, 0xFE00);
    EXPECT_LT(destination->receivedFiles().size(), 4);
    // Nothing read ahead goes after the cancel, and the counts say what went.
    EXPECT_EQ(destination->receivedFiles().size(), responses.final.NumberOfCompletedSubOperations);
    // The objects not sent count as remaining and not as failed: if two went out before the cancel
    // took effect, 2 are completed and 2 remain of the 4.
    EXPECT_EQ(responses.final.NumberOfRemainingSubOperations, 4 - responses.final.NumberOfCompletedSubOperations);
    expectEchoAnswered(scu);
}

// --abort-after makes storescp abort once it has received an object and before it answers. The
// first store therefore never gets its response and counts as failed, and the two objects after it
// fail as well. With nothing delivered there are no pending responses, and the status is 0xA702.
TEST_P(CMoveTest, DestinationThatAbortsFailsWhatIsLeft)
{
    const auto destination = startDestination({QStringLiteral("--abort-after")});
    const MoveResponses responses
        = move({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=2.1")});
    ASSERT_TRUE(responses.condition.good()) << responses.condition.text();
    EXPECT_TRUE(responses.pending.empty());
    EXPECT_EQ(responses.final.DimseStatus, 0xA702);
    EXPECT_EQ(responses.final.NumberOfFailedSubOperations, 3);
    EXPECT_EQ(responses.final.NumberOfCompletedSubOperations, 0);
    // Splitting an empty string gives a list of one, so 3 can't come from a missing list. All
    // three UIDs have to be named, including those of objects that followed the abort.
    EXPECT_EQ(responses.failedSopInstanceUids.split(QLatin1Char('\\')).size(), 3);
    expectEchoAnswered(scu);
}

// Gives the suite its SqlDialect parameter, which SetUp reads through GetParam. The TEST_P bodies
// run through this instantiation, once for each dialect, each time with a fresh fixture.
INSTANTIATE_FOR_BOTH_DIALECTS(CMoveTest);
