/*
 * Drives a running store service through storage commitment in both directions. In most tests a
 * requester sends an N-ACTION naming stored objects, reads the immediate status, and then receives
 * the outcome as an N-EVENT-REPORT on a second association that the service opens to the address
 * of its peer entry. The last test turns this round: it registers a waiter with the service and
 * sends the reports itself. Each test starts from a fresh fixture, whose setup stores the peers,
 * reloads the peer cache, starts the service and sends the objects through it, in that order.
 */
#include "NServicePeer.h"
#include "RetrieveArchive.h"
#include "StorageCommitmentScuPeer.h"
#include "StoreServiceSetup.h"
#include "TestScu.h"

#include "support/StoredPeers.h"
#include "dicom/datasets/ElementValues.h"
#include "dicom/records/AETitle.h"
#include "dimse/AETitlesCache.h"
#include "dimse/StorageCommitmentTransactions.h"
#include "dimse/StorageCommitmentWaiter.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/HangingListener.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace {

// Some tests spell COMMITTER out in the log lines they wait for, so a changed requester title has
// to be changed there too.
const QString storageCommitmentTestOwnTitle = QStringLiteral("PACS_COMMIT");
const QString storerTitle = QStringLiteral("STORER");
const QString requesterTitle = QStringLiteral("COMMITTER");
const QString upstreamTitle = QStringLiteral("UPSTREAM");

using Reference = StorageCommitmentScuPeer::Reference;

// The (class, instance) pairs of the items of a sequence of the report, with the failure reasons.
QStringList itemsOf(DcmDataset& report, const DcmTagKey& sequence)
{
    QStringList items;
    DcmSequenceOfItems* found = nullptr;
    // A missing sequence and an empty one both give an empty list, so an expected {} does not tell
    // the two apart.
    if (report.findAndGetSequence(sequence, found).bad() || found == nullptr)
        return items;
    for (unsigned long i = 0; i < found->card(); ++i) {
        DcmItem* item = found->getItem(i);
        OFString sopClass;
        OFString sopInstance;
        item->findAndGetOFString(DCM_ReferencedSOPClassUID, sopClass);
        item->findAndGetOFString(DCM_ReferencedSOPInstanceUID, sopInstance);
        // c_str() ends the text at the first NUL, so a UID with a NUL inside would look shorter
        // here than it is. The test for such a UID reads the element itself instead.
        QString text = QStringLiteral("%1 %2").arg(QLatin1String(sopClass.c_str()), QLatin1String(sopInstance.c_str()));
        // The reason is written in lowercase hex without padding: 0x0112 becomes " 0x112". An item
        // without the attribute, as a committed one is expected to be, stays "class instance".
        Uint16 reason = 0;
        if (item->findAndGetUint16(DCM_FailureReason, reason).good())
            text += QStringLiteral(" 0x") + QString::number(reason, 16);
        items << text;
    }
    return items;
}

// Remembers the Transaction UIDs of the reports delivered to it.
class RecordingWaiter : public StorageCommitmentWaiter {
public:
    // The lock lets a delivery run on another thread than the test that calls received(). A report
    // without a Transaction UID is recorded as an empty string, so it still counts as a delivery.
    void receiveNEventReport(const T_DIMSE_N_EventReportRQ&, DcmDataset& report) override
    {
        OFString uid;
        report.findAndGetOFString(DCM_TransactionUID, uid);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_received << QString::fromLatin1(uid.c_str());
    }

    // Returns a copy taken under the lock, so the caller can compare it while further reports
    // arrive.
    QStringList received()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    std::mutex m_mutex;
    QStringList m_received;
};

// The store service on a test database of either server, with the objects of RetrieveArchive
// stored by STORER, and COMMITTER, a storage commitment requester that listens for its reports.
class StorageCommitmentTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The order matters: the database and settings come before the peers, the peers before the
    // reload, the reload before the service, and the service before the objects, which are sent to
    // it over the network.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam(), 20);
        // A failed ASSERT inside a helper only leaves that helper. This wrapper makes it end SetUp
        // as well, so that nothing below runs on a half-prepared database.
        ASSERT_NO_FATAL_FAILURE(
            prepareStoreService(*db, storageCommitmentTestOwnTitle, dir.filePath(QStringLiteral("tmp")),
                                dir.filePath(QStringLiteral("store")), storerTitle, AERights::Store));
        ASSERT_TRUE(requester.listening());
        // The port stored here is where the service later connects with its report, so the
        // requester has to be listening before its entry is written.
        const DbResult<int> id = storePeer(AETitle(-1, requesterTitle, QStringLiteral("127.0.0.1"), requester.port(),
                                                   false, AERights::Store, static_cast<int>(AETitleType::Dicom),
                                                   QString(), QString(), QString()));
        ASSERT_TRUE(id);
        // Both peers are in the database by now. A peer stored later by a test needs another
        // reload before the service can know it.
        peers.reload();
        port = freeTcpPort();
        service = std::make_unique<RunningStoreService>(port, peers);
        ASSERT_TRUE(service->listening());
        // The objects take the same way in as those of a real sender, so what commitment later
        // looks up is what the service itself stored.
        ASSERT_NO_FATAL_FAILURE(RetrieveArchive::store(RetrieveArchive::objects(), dir.filePath(QStringLiteral("sent")),
                                                       storerTitle, storageCommitmentTestOwnTitle, port));
    }

    // Sends an N-EVENT-REPORT for the transaction (none when empty) from the calling title and
    // returns the status of the answer.
    Uint16 report(const QString& callingTitle, const char* transactionUid)
    {
        TestScu scu;
        // One context is enough, as the notification is the sole message sent on this association.
        const std::vector<TestScu::Context> contexts{
            {UID_StorageCommitmentPushModelSOPClass, {UID_LittleEndianExplicitTransferSyntax}}};
        EXPECT_TRUE(scu.connect(port, callingTitle, storageCommitmentTestOwnTitle, contexts).good());
        DcmDataset dataset;
        // DCMTK sends no empty data set.
        dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
        if (transactionUid != nullptr)
            dataset.putAndInsertString(DCM_TransactionUID, transactionUid);
        // Value initialisation zeroes the whole message, so fields that are not set below hold no
        // stray values.
        T_DIMSE_Message message{};
        message.CommandField = DIMSE_N_EVENT_REPORT_RQ;
        T_DIMSE_N_EventReportRQ& request = message.msg.NEventReportRQ;
        OFStandard::strlcpy(request.AffectedSOPClassUID, UID_StorageCommitmentPushModelSOPClass,
                            sizeof(request.AffectedSOPClassUID));
        OFStandard::strlcpy(request.AffectedSOPInstanceUID, "1.2.840.10008.1.20.1.1",
                            sizeof(request.AffectedSOPInstanceUID));
        // The data set names no instances, whatever the event type says. The answers the callers
        // compare therefore turn on the transaction and the sender alone.
        request.EventTypeID = 1;
        request.DataSetType = DIMSE_DATASET_PRESENT;
        T_DIMSE_Message response{};
        const OFCondition condition = scu.request(UID_StorageCommitmentPushModelSOPClass, message, &dataset, response);
        EXPECT_TRUE(condition.good()) << condition.text();
        scu.release();
        // 0xFFFF stands for "no answer". It equals neither 0x0000 nor 0x0110, so a broken exchange
        // cannot pass for an expected status.
        return condition.good() ? responseStatus(response) : 0xFFFF;
    }

    // Members are destroyed in reverse order, so the service stops before the peer cache it was
    // given, the requester, the database and the directory go away. Keep the service declared
    // after them.
    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    // Listens from its construction, before SetUp runs; stopListening() and listen() switch its
    // receiver off and on while its own association to the service is a separate matter.
    StorageCommitmentScuPeer requester{requesterTitle};
    AETitlesCache peers;
    // Held by pointer because it can start only once SetUp has prepared the database, and because
    // a test stops the server early by resetting it.
    std::unique_ptr<RunningStoreService> service;
    quint16 port = 0;
};

}  // namespace

TEST_P(StorageCommitmentTest, ReportTellsCommittedAndFailedInstancesOverANewAssociation)
{
    const struct {
        const char* name;
        std::vector<Reference> references;
        Uint16 eventType;
        QStringList committed;
        QStringList failed;
    } cases[] = {
        {"one stored, one not",
         {{UID_CTImageStorage, "2.1.1.1"}, {UID_CTImageStorage, "9.9.9.1"}},
         2,
         {QStringLiteral(UID_CTImageStorage " 2.1.1.1")},
         {QStringLiteral(UID_CTImageStorage " 9.9.9.1 0x112")}},
        // An instance named twice is reported once.
        {"all stored",
         {{UID_CTImageStorage, "2.1.1.1"}, {UID_MRImageStorage, "2.1.2.1"}, {UID_MRImageStorage, "2.1.2.1"}},
         1,
         {QStringLiteral(UID_CTImageStorage " 2.1.1.1"), QStringLiteral(UID_MRImageStorage " 2.1.2.1")},
         {}},
        // Held under another class than the request names: not what was sent, so not committed.
        {"stored under another class",
         {{UID_MRImageStorage, "2.1.1.1"}, {UID_MRImageStorage, "2.1.2.1"}},
         2,
         {QStringLiteral(UID_MRImageStorage " 2.1.2.1")},
         {QStringLiteral(UID_MRImageStorage " 2.1.1.1 0x119")}},
    };
    // Opened before the first request, so the count at the end covers the delivery attempts of all
    // three cases.
    LogCapture log(QStringLiteral("WARN"));
    int transaction = 0;
    for (const auto& testCase : cases) {
        const QByteArray transactionUid = QByteArray("2.25.77.") + QByteArray::number(++transaction);
        const auto request = StorageCommitmentScuPeer::requestDataset(transactionUid.constData(), testCase.references);
        // 0x0000 says just that the request was taken. Even a request whose instances are not held
        // gets it, and the failures follow in the report.
        ASSERT_EQ(requester.requestCommitment(port, storageCommitmentTestOwnTitle, *request), 0x0000) << testCase.name;

        const StorageCommitmentScuPeer::Report report = requester.receiveReport(10);
        // Has to be fatal, since the data set of the report is dereferenced below.
        ASSERT_TRUE(report.condition.good()) << testCase.name << ": " << report.condition.text();
        EXPECT_EQ(report.callingAeTitle, storageCommitmentTestOwnTitle) << testCase.name;
        EXPECT_EQ(report.eventTypeId, testCase.eventType) << testCase.name;
        OFString reportedTransaction;
        report.dataset->findAndGetOFString(DCM_TransactionUID, reportedTransaction);
        EXPECT_EQ(reportedTransaction, OFString(transactionUid.constData())) << testCase.name;
        EXPECT_EQ(itemsOf(*report.dataset, DCM_ReferencedSOPSequence), testCase.committed) << testCase.name;
        EXPECT_EQ(itemsOf(*report.dataset, DCM_FailedSOPSequence), testCase.failed) << testCase.name;
    }
    // A requester that listens gets its report on the first attempt.
    EXPECT_EQ(log.count(QStringLiteral("N-Action: report to AETitle")), 0);
}

// A UID is read whole: cut at a NUL inside, "2.1.1.1<NUL>.5" would be the stored 2.1.1.1 and be
// reported committed. NULs padding its end are dropped.
TEST_P(StorageCommitmentTest, AReferenceWithANulInsideIsReportedFailedAndNamesNoOtherInstance)
{
    // The two "x" values are placeholders: the references are plain C strings, which cannot carry
    // a NUL, so the real values are put into the finished data set. Item 0 stays as it is and
    // shows that an odd neighbour does not spoil a good reference.
    const auto request = StorageCommitmentScuPeer::requestDataset(
        "2.25.79.1", {{UID_CTImageStorage, "2.1.1.2"}, {UID_CTImageStorage, "x"}, {UID_MRImageStorage, "x"}});
    DcmSequenceOfItems* references = nullptr;
    ASSERT_TRUE(request->findAndGetSequence(DCM_ReferencedSOPSequence, references).good());
    // The explicit length is what carries the bytes behind a NUL into the element; without it the
    // value would end at the first one.
    const auto putUid = [&](unsigned long item, const char* uid, Uint32 length) {
        ASSERT_TRUE(references->getItem(item)->putAndInsertString(DCM_ReferencedSOPInstanceUID, uid, length).good());
    };
    // Seven characters, the NUL and ".5" make 10 bytes. The octal escape ends at the dot, so it is
    // a single NUL.
    putUid(1, "2.1.1.1\0.5", 10);
    putUid(2, "2.1.2.1\0\0", 9);
    ASSERT_EQ(requester.requestCommitment(port, storageCommitmentTestOwnTitle, *request), 0x0000);

    const StorageCommitmentScuPeer::Report report = requester.receiveReport(10);
    ASSERT_TRUE(report.condition.good()) << report.condition.text();
    EXPECT_EQ(
        itemsOf(*report.dataset, DCM_ReferencedSOPSequence),
        QStringList({QStringLiteral(UID_CTImageStorage " 2.1.1.2"), QStringLiteral(UID_MRImageStorage " 2.1.2.1")}));
    DcmItem* failed = nullptr;
    ASSERT_TRUE(report.dataset->findAndGetSequenceItem(DCM_FailedSOPSequence, failed, 0).good());
    DcmElement* uid = nullptr;
    ASSERT_TRUE(failed->findAndGetElement(DCM_ReferencedSOPInstanceUID, uid).good());
    EXPECT_EQ(wholeText(*uid), QStringLiteral("2.1.1.1") + QChar::Null + QStringLiteral(".5"))
        << "reported as asked for";
    Uint16 reason = 0;
    EXPECT_TRUE(failed->findAndGetUint16(DCM_FailureReason, reason).good());
    // The same reason an instance that was never stored gets. The reason 0x0119 would mean that
    // the UID had been matched to a held instance of another class.
    EXPECT_EQ(reason, 0x0112);
}

// Sends all the malformed requests from one requester. A null pointer in the table leaves the
// attribute out of the data set. The second case also names a held instance, so one bad item
// refuses the whole request instead of being reported as a failure beside the good one.
TEST_P(StorageCommitmentTest, MalformedRequestIsRefusedAndGetsNoReport)
{
    const struct {
        const char* name;
        const char* transactionUid;
        std::vector<Reference> references;
    } cases[] = {
        {"no Transaction UID", nullptr, {{UID_CTImageStorage, "2.1.1.1"}}},
        {"item without instance", "2.25.78.1", {{UID_CTImageStorage, "2.1.1.1"}, {UID_CTImageStorage, nullptr}}},
        {"item without class", "2.25.78.2", {{nullptr, "2.1.1.1"}}},
        // a report would commit nothing
        {"nothing asked", "2.25.78.3", {}},
    };
    for (const auto& testCase : cases) {
        const auto request = StorageCommitmentScuPeer::requestDataset(testCase.transactionUid, testCase.references);
        EXPECT_EQ(requester.requestCommitment(port, storageCommitmentTestOwnTitle, *request), 0x0110) << testCase.name;
        // The association goes on.
        expectEchoAnswered(requester.scu());
    }
    // A report would come at once, from a thread of the sender: none comes.
    EXPECT_FALSE(requester.associationWaiting(2));
}

// A requester whose receiver is down for a moment (a restart) still gets its report once it
// listens again; one that stays down past the retry period is given up, and the log says so.
TEST_P(StorageCommitmentTest, AReportIsTriedAgainUntilTheRequesterListens)
{
    LogCapture log(QStringLiteral("ERROR"));
    const auto request = StorageCommitmentScuPeer::requestDataset("2.25.81.1", {{UID_CTImageStorage, "2.1.1.1"}});
    // Closed before the request, so the first attempt to deliver already meets a port that nobody
    // listens on.
    requester.stopListening();
    ASSERT_TRUE(ServicesSettings::instance()->setCommitmentReportRetryPeriod(1));
    // Accepted although the receiver is down: whether the report can be delivered is not part of
    // this answer.
    ASSERT_EQ(requester.requestCommitment(port, storageCommitmentTestOwnTitle, *request), 0x0000);
    // Waiting for the first report to be given up also keeps the cases apart, as the longer period
    // is set only when the short one has done its work.
    EXPECT_TRUE(
        log.waitFor(QStringLiteral("the report of transaction 2.25.81.1 to AETitle COMMITTER was not delivered")));

    ASSERT_TRUE(ServicesSettings::instance()->setCommitmentReportRetryPeriod(10));
    const auto later = StorageCommitmentScuPeer::requestDataset("2.25.81.2", {{UID_CTImageStorage, "2.1.1.1"}});
    ASSERT_EQ(requester.requestCommitment(port, storageCommitmentTestOwnTitle, *later), 0x0000);
    // Long enough for the first attempt to fail, and well inside the period of 10 seconds, so
    // about 8.5 seconds remain for a retry to find the receiver.
    QThread::msleep(1500);
    // The peer entry still holds the port from SetUp, so the receiver has to come back on that
    // same port to be found.
    ASSERT_TRUE(requester.listen());
    const StorageCommitmentScuPeer::Report report = requester.receiveReport(10);
    ASSERT_TRUE(report.condition.good()) << report.condition.text();
    EXPECT_EQ(report.eventTypeId, 1);
    OFString reportedTransaction;
    report.dataset->findAndGetOFString(DCM_TransactionUID, reportedTransaction);
    EXPECT_EQ(reportedTransaction, OFString("2.25.81.2"));
    // A receiver that came back in time must leave no error about its transaction, not even beside
    // a delivered report.
    EXPECT_FALSE(log.contains(QStringLiteral("2.25.81.2")));
}

// A report that cannot be delivered does not hold the requester's association: its release is
// answered at once while the report is tried again in the background, until the requester listens,
// the retry period ends, or the server stops and drops it.
TEST_P(StorageCommitmentTest, AnUndeliveredReportIsRetriedAfterTheRequesterReleases)
{
    // What happens once the first retry has failed; each value is one of the ways in which the
    // retrying can end.
    enum class Then { RequesterListens, RequesterStaysAway, ServerStops };
    const struct {
        const char* name;
        const char* transactionUid;
        // Has to stay above releaseBoundMs. With 6 seconds against 5000 ms, a release held until
        // the retries end overruns the bound even in the shortest case.
        int retryPeriodSeconds;
        Then then;
    } cases[] = {
        {"requester listens again", "2.25.82.1", 10, Then::RequesterListens},
        {"requester stays away", "2.25.82.2", 6, Then::RequesterStaysAway},
        // Last: the server is gone afterwards.
        {"server stops", "2.25.82.3", 30, Then::ServerStops},
    };
    // Far below every retry period, so a release that waits for the retries fails it.
    constexpr qint64 releaseBoundMs = 5000;
    for (const auto& testCase : cases) {
        // A new capture for each case, because the "attempt 2" line waited for below carries no
        // transaction UID and one from an earlier case would satisfy the wait.
        LogCapture log(QStringLiteral("WARN"));
        const QString transaction = QString::fromLatin1(testCase.transactionUid);
        // The common start of both closing messages, "was not delivered after" and "is dropped
        // after", so that one count at the end of the loop covers either.
        const QString reportTo = QStringLiteral("the report of transaction %1 to AETitle COMMITTER ").arg(transaction);
        ASSERT_TRUE(ServicesSettings::instance()->setCommitmentReportRetryPeriod(testCase.retryPeriodSeconds));
        requester.stopListening();
        const auto request
            = StorageCommitmentScuPeer::requestDataset(testCase.transactionUid, {{UID_CTImageStorage, "2.1.1.1"}});
        ASSERT_EQ(requester.requestCommitment(port, storageCommitmentTestOwnTitle, *request), 0x0000) << testCase.name;
        // Started after the N-ACTION has been answered, so it measures the release alone.
        QElapsedTimer release;
        release.start();
        const OFCondition released = requester.scu().release();
        EXPECT_TRUE(released.good()) << testCase.name << ": " << released.text();
        EXPECT_LT(release.elapsed(), releaseBoundMs) << testCase.name;
        // The first retry, made after the release.
        ASSERT_TRUE(log.waitFor(QStringLiteral("N-Action: report to AETitle COMMITTER, attempt 2: "))) << testCase.name;

        switch (testCase.then) {
        case Then::RequesterListens: {
            ASSERT_TRUE(requester.listen());
            const StorageCommitmentScuPeer::Report report = requester.receiveReport(10);
            ASSERT_TRUE(report.condition.good()) << report.condition.text();
            OFString reportedTransaction;
            report.dataset->findAndGetOFString(DCM_TransactionUID, reportedTransaction);
            EXPECT_EQ(reportedTransaction, OFString(testCase.transactionUid));
            break;
        }
        case Then::RequesterStaysAway:
            // Allows the retry period and 5 seconds more: for 6 seconds this is (6 + 5) * 1000 =
            // 11000 ms.
            EXPECT_TRUE(log.waitFor(reportTo + QStringLiteral("was not delivered after "),
                                    (testCase.retryPeriodSeconds + 5) * 1000));
            break;
        case Then::ServerStops: {
            QElapsedTimer stop;
            stop.start();
            // Destroys the running server with 24 or more seconds of the retry period normally
            // still ahead, so a shutdown that waited for the retries would overrun the bound.
            service.reset();
            EXPECT_LT(stop.elapsed(), releaseBoundMs);
            // Looks without waiting: the drop has to be in the log by the time the server has
            // stopped.
            EXPECT_TRUE(log.contains(reportTo + QStringLiteral("is dropped after ")));
            break;
        }
        }
        // A report that arrives leaves no closing message. One that is given up or dropped leaves
        // exactly one, so a second message for the same report fails here.
        EXPECT_EQ(log.count(reportTo), testCase.then == Then::RequesterListens ? 0 : 1) << testCase.name;
        // Brings the receiver back after the branches that left it closed, so the next case starts
        // from a listening requester.
        requester.listen();
    }
}

// The report's association does not hold the requester's own: a requester whose receiver takes the
// connection but does not answer yet, or whose address never answers the connect, is released at
// once, and the report arrives once the receiver answers.
TEST_P(StorageCommitmentTest, ARequesterIsReleasedWhileItsReceiverDoesNotAnswer)
{
    const struct {
        const char* name;
        const char* transactionUid;
        // Chooses where the report gets stuck: false stops it at the association request, after
        // the connection is made, and true stops it earlier, in the connect.
        bool connectHangs;
    } cases[] = {
        {"receiver silent", "2.25.84.1", false},
        {"address silent", "2.25.84.2", true},
    };
    // Far below the association and connect time-outs (30 s, 10 s) a release used to wait for.
    constexpr qint64 releaseBoundMs = 5000;
    HangingListener unreachable;
    ASSERT_TRUE(unreachable.hanging());
    for (const auto& testCase : cases) {
        // SILENT1 and SILENT2: each case stores its own peer entry, as the two report to different
        // ports.
        const QString title = QStringLiteral("SILENT%1").arg(testCase.connectHangs ? 2 : 1);
        StorageCommitmentScuPeer silent{title};
        ASSERT_TRUE(silent.listening());
        // When the connect is to hang, the entry names the hanging port and not the one the
        // requester listens on, so the service never reaches the requester's receiver.
        const quint16 reportPort = testCase.connectHangs ? unreachable.port() : silent.port();
        ASSERT_TRUE(storePeer(AETitle(-1, title, QStringLiteral("127.0.0.1"), reportPort, false, AERights::Store,
                                      static_cast<int>(AETitleType::Dicom), QString(), QString(), QString())));
        // The service is already running, so the entry just stored becomes known to it through
        // this reload.
        peers.reload();
        const auto request
            = StorageCommitmentScuPeer::requestDataset(testCase.transactionUid, {{UID_CTImageStorage, "2.1.1.1"}});
        ASSERT_EQ(silent.requestCommitment(port, storageCommitmentTestOwnTitle, *request), 0x0000) << testCase.name;
        // The report's attempt is under way: its association request or its connect waits.
        ASSERT_TRUE(waitUntil([&] {
            // Without this wait the release could come before the attempt has started, and the
            // test would pass without having met the situation it is about.
            return testCase.connectHangs ? unreachable.waitingConnects() > 0 : silent.associationWaiting();
        })) << testCase.name;

        QElapsedTimer release;
        release.start();
        const OFCondition released = silent.scu().release();
        EXPECT_TRUE(released.good()) << testCase.name << ": " << released.text();
        EXPECT_LT(release.elapsed(), releaseBoundMs) << testCase.name;
        // The hanging address never takes the report, so this case ends with the release.
        if (testCase.connectHangs)
            continue;
        // Only now does the receiver answer the association request that has been pending since
        // before the release.
        const StorageCommitmentScuPeer::Report report = silent.receiveReport(10);
        ASSERT_TRUE(report.condition.good()) << report.condition.text();
        OFString reportedTransaction;
        report.dataset->findAndGetOFString(DCM_TransactionUID, reportedTransaction);
        EXPECT_EQ(reportedTransaction, OFString(testCase.transactionUid));
    }
}

// A peer admitted only through "dicom/accept_unknown" has no address to report to: it learns at
// once that no report will come, rather than waiting for one.
TEST_P(StorageCommitmentTest, ARequesterTheServerCannotReportToIsRefusedAtOnce)
{
    ASSERT_TRUE(ServicesSettings::instance()->setAcceptUnknown(true));
    // Its title is stored nowhere, but it does listen. The missing report is thus due to the
    // server having no entry for it, not to a closed port.
    StorageCommitmentScuPeer stranger{QStringLiteral("STRANGER")};
    ASSERT_TRUE(stranger.listening());
    const auto request = StorageCommitmentScuPeer::requestDataset("2.25.80.1", {{UID_CTImageStorage, "2.1.1.1"}});
    // The request is well formed and its instance is held; COMMITTER gets 0x0000 for the same
    // reference. The refusal comes from the sender alone.
    EXPECT_EQ(stranger.requestCommitment(port, storageCommitmentTestOwnTitle, *request), 0x0110);
    expectEchoAnswered(stranger.scu());
    EXPECT_FALSE(stranger.associationWaiting(2));
}

// An independent requester (dcmjs-dimse) gets the report on its own listening port, with each
// instance named under a class it is not held under failed for that reason.
TEST_P(StorageCommitmentTest, AnIndependentRequesterIsToldOfInstancesHeldUnderAnotherClass)
{
    // Chosen here because two sides need the same number: the peer entry the service reads and the
    // external process that is told to listen.
    const quint16 reportPort = freeTcpPort();
    const DbResult<int> id
        = storePeer(AETitle(-1, QStringLiteral("NODE_SCU"), QStringLiteral("127.0.0.1"), reportPort, false,
                            AERights::Store, static_cast<int>(AETitleType::Dicom), QString(), QString(), QString()));
    ASSERT_TRUE(id);
    peers.reload();
    // Builds one item under the attribute keywords the external requester expects in its JSON.
    const auto reference = [](const char* sopClass, const char* sopInstance) {
        return QJsonObject{{QStringLiteral("ReferencedSOPClassUID"), QString::fromLatin1(sopClass)},
                           {QStringLiteral("ReferencedSOPInstanceUID"), QString::fromLatin1(sopInstance)}};
    };
    const QJsonObject action{{QStringLiteral("command"), QStringLiteral("N-ACTION")},
                             {QStringLiteral("sopClass"), QStringLiteral(UID_StorageCommitmentPushModelSOPClass)},
                             {QStringLiteral("sopInstance"), QStringLiteral(UID_StorageCommitmentPushModelSOPInstance)},
                             {QStringLiteral("actionTypeId"), 1},
                             {QStringLiteral("dataset"),
                              QJsonObject{{QStringLiteral("TransactionUID"), QStringLiteral("2.25.81.1")},
                                          {QStringLiteral("ReferencedSOPSequence"),
                                           QJsonArray{reference(UID_CTImageStorage, "2.1.1.1"),
                                                      reference(UID_CTImageStorage, "2.1.2.1")}}}}};
    NServicePeer peer(port, QStringLiteral("NODE_SCU"), storageCommitmentTestOwnTitle);
    // Set before run(), as the report can come as soon as the N-ACTION is answered.
    peer.listenForReports(reportPort);
    const NServicePeer::Outcome outcome = peer.run(QJsonArray{action});
    // Checked first and fatally: the failure text explains a broken run better than the counts
    // below, which guard the indexing that follows them.
    ASSERT_TRUE(outcome.failure.isEmpty()) << outcome.failure.toStdString();
    ASSERT_EQ(outcome.responses.size(), 1);
    EXPECT_EQ(outcome.responses[0].toObject().value(QStringLiteral("status")).toInt(), 0x0000);
    ASSERT_EQ(outcome.reports.size(), 1);
    const QJsonObject report = outcome.reports[0].toObject();
    EXPECT_EQ(report.value(QStringLiteral("callingAe")).toString(), storageCommitmentTestOwnTitle);
    EXPECT_EQ(report.value(QStringLiteral("eventTypeId")).toInt(), 2);
    const QJsonObject dataset = report.value(QStringLiteral("dataset")).toObject();
    EXPECT_EQ(dataset.value(QStringLiteral("TransactionUID")).toString(), QStringLiteral("2.25.81.1"));
    const QJsonArray committed = dataset.value(QStringLiteral("ReferencedSOPSequence")).toArray();
    ASSERT_EQ(committed.size(), 1);
    const QJsonObject held = committed[0].toObject();
    EXPECT_EQ(held.value(QStringLiteral("ReferencedSOPInstanceUID")).toString(), QStringLiteral("2.1.1.1"));
    EXPECT_EQ(held.value(QStringLiteral("ReferencedSOPClassUID")).toString(), QStringLiteral(UID_CTImageStorage));
    const QJsonArray failed = dataset.value(QStringLiteral("FailedSOPSequence")).toArray();
    ASSERT_EQ(failed.size(), 1);
    const QJsonObject failure = failed[0].toObject();
    EXPECT_EQ(failure.value(QStringLiteral("ReferencedSOPInstanceUID")).toString(), QStringLiteral("2.1.2.1"));
    // The failed item repeats the class that was asked for, not the one the instance is held
    // under, so the requester can match it to its own reference.
    EXPECT_EQ(failure.value(QStringLiteral("ReferencedSOPClassUID")).toString(), QStringLiteral(UID_CTImageStorage));
    EXPECT_EQ(failure.value(QStringLiteral("FailureReason")).toInt(), 0x0119);
}

TEST_P(StorageCommitmentTest, ReportWakesTheWaiterOnlyFromThePeerTheRequestWentTo)
{
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setAeTitle(upstreamTitle));
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setAddress(QStringLiteral("127.0.0.1")));
    // STRANGER has no peer entry. It has to be let in here, so that its report is refused because
    // of the transaction's peer and not at the association.
    ASSERT_TRUE(ServicesSettings::instance()->setAcceptUnknown(true));
    // The registry of the running service itself, so what is registered here is what an arriving
    // report is checked against.
    StorageCommitmentTransactions& transactions = service->commitments();
    // Registered by plain pointer, so it has to live until both transactions are unregistered at
    // the end of the test.
    RecordingWaiter waiter;
    transactions.registerTransaction(QStringLiteral("2.25.79.1"), {upstreamTitle, QStringLiteral("127.0.0.1")},
                                     &waiter);
    // Sent to the same title at another address.
    transactions.registerTransaction(QStringLiteral("2.25.79.2"), {upstreamTitle, QStringLiteral("127.0.0.2")},
                                     &waiter);

    const struct {
        QString callingTitle;
        const char* transactionUid;
        Uint16 status;
    } cases[] = {
        {QStringLiteral("STRANGER"), "2.25.79.1", 0x0110},
        {upstreamTitle, "2.25.79.2", 0x0110},
        {upstreamTitle, "2.25.79.3", 0x0110},
        {upstreamTitle, nullptr, 0x0110},
        {upstreamTitle, "2.25.79.1", 0x0000},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(report(testCase.callingTitle, testCase.transactionUid), testCase.status)
            << testCase.callingTitle.toStdString() << " " << (testCase.transactionUid ? testCase.transactionUid : "-");
    // One entry for five reports: the four refused ones never reached the waiter.
    EXPECT_EQ(waiter.received(), QStringList{QStringLiteral("2.25.79.1")});

    // A late report for a transaction whose waiter is gone is answered and dropped.
    EXPECT_TRUE(transactions.unregisterTransaction(QStringLiteral("2.25.79.1")));
    // True means the entry was still there, so a report refused for its address leaves the
    // registration in place.
    EXPECT_TRUE(transactions.unregisterTransaction(QStringLiteral("2.25.79.2")));
    EXPECT_EQ(report(upstreamTitle, "2.25.79.1"), 0x0110);
    EXPECT_EQ(waiter.received().size(), 1);
}

// Supplies the dialect that GetParam() hands to the fixture; without it the tests above would have
// no parameter to run with.
INSTANTIATE_FOR_BOTH_DIALECTS(StorageCommitmentTest);
