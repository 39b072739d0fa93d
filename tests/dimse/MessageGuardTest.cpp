#include "DcmtkTool.h"
#include "RawAssociation.h"
#include "StoreServiceSetup.h"
#include "TestCertificates.h"
#include "TestScu.h"
#include "UpperLayerBytes.h"

#include "core/HeapTrimmer.h"
#include "core/PeerBytes.h"
#include "dicom/records/AETitle.h"
#include "dimse/MessageGuard.h"
#include "dimse/QueryUser.h"
#include "pipeline/LargeDataSetPlaces.h"
#include "settings/CertSettings.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/ProcessMemory.h"
#include "support/SmallVolume.h"
#include "support/StoredPeers.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace UpperLayerBytes;

const QString messageGuardOwnTitle = QStringLiteral("PACS_TEST");
// The calling title of the raw peer's association request.
const QString messageGuardPeerTitle = QStringLiteral("MODALITY");
constexpr uint64_t messageGuardDataSetLimit = 1024 * 1024;

// How long a test waits for an event before it calls its absence a fault: far past what a busy
// two-core machine takes.
constexpr int messageGuardFaultBoundMs = 180000;

// Past the size of a large data set, so that it takes a place.
constexpr qsizetype messageGuardLargeText = qsizetype(256 * 1024) + 44 * 1024;

// The command set of a Study Root C-FIND-RQ with an identifier, implicit VR little endian.
QByteArray messageGuardFindCommand()
{
    // The UID padded to an even length with its NUL.
    const QByteArray sopClass(UID_FINDStudyRootQueryRetrieveInformationModel,
                              qsizetype(sizeof(UID_FINDStudyRootQueryRetrieveInformationModel)));
    return command(implicitElement(0x0000, 0x0002, sopClass) + implicitElement(0x0000, 0x0100, little(0x0020, 2))
                   + implicitElement(0x0000, 0x0110, little(1, 2)) + implicitElement(0x0000, 0x0700, little(0, 2))
                   + implicitElement(0x0000, 0x0800, little(0, 2)));
}

// A CT referencing 2,000 images: its parse passes 256 KiB, so it takes a place of large data sets.
std::unique_ptr<DcmDataset> referencingCt()
{
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    for (int i = 0; i < 2000; ++i) {
        DcmItem* item = nullptr;
        if (ct->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2).good())
            item->putAndInsertString(DCM_ReferencedSOPInstanceUID,
                                     QStringLiteral("2.25.%1").arg(i).toLatin1().constData());
    }
    return ct;
}

// The store service with the peer MODALITY allowed to find and store, data sets held in memory
// bound to 1 MiB.
class MessageGuardTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(prepareServiceDatabase(db, SqlDialect::Postgres, TestServices::shared(), dir,
                                                       messageGuardOwnTitle, messageGuardPeerTitle,
                                                       AERights::Find | AERights::Get | AERights::Store));
        peers.reload();
        port = freeTcpPort();
        service = std::make_unique<RunningStoreService>(port, peers);
        ASSERT_TRUE(service->listening());
        Dicom::MessageGuard::setDataSetLimit(messageGuardDataSetLimit);
    }
    void TearDown() override
    {
        service.reset();
        Dicom::MessageGuard::setDataSetLimit(uint64_t(ServicesSettings::defaultMaxInMemoryDataSetSize) * 1024);
    }

    // An accepted raw association.
    std::unique_ptr<QTcpSocket> associate() const
    {
        auto socket = connectTo(port);
        socket->write(rawAssociationRequest(16384));
        EXPECT_TRUE(socket->waitForReadyRead(10000));
        EXPECT_EQ(socket->read(1), QByteArray(1, '\x02')) << "association not accepted";
        socket->readAll();
        return socket;
    }

    // Sends the bytes and waits for the server to end the association (an A-ABORT, then its close).
    static bool endedAfter(QTcpSocket& socket, const std::vector<QByteArray>& pdus)
    {
        for (const QByteArray& bytes : pdus)
            socket.write(bytes);
        QElapsedTimer waited;
        waited.start();
        while (socket.state() == QAbstractSocket::ConnectedState && !waited.hasExpired(20000)) {
            socket.waitForBytesWritten(100);
            socket.waitForReadyRead(100);
            socket.readAll();
        }
        return socket.state() != QAbstractSocket::ConnectedState;
    }

    // An association of MODALITY allowed to find.
    std::unique_ptr<TestScu> finder() const
    {
        auto scu = std::make_unique<TestScu>();
        EXPECT_TRUE(
            scu->connect(port, messageGuardPeerTitle, messageGuardOwnTitle,
                         {{UID_FINDStudyRootQueryRetrieveInformationModel, {UID_LittleEndianExplicitTransferSyntax}}})
                .good());
        return scu;
    }

    // A C-FIND on the association whose identifier holds a text of the size given.
    static TestScu::FindAnswer findWithText(TestScu& scu, qsizetype textBytes, OFCondition& condition)
    {
        DcmDataset identifier;
        identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        identifier.putAndInsertString(DCM_StudyInstanceUID, "");
        const std::string text(size_t(textBytes), 'c');
        identifier.putAndInsertString(DCM_TextValue, text.c_str());
        TestScu::FindAnswer answer;
        condition = scu.find(UID_FINDStudyRootQueryRetrieveInformationModel, identifier, answer);
        return answer;
    }

    // A raw association from the address that sent 300 KiB (or `sent` bytes) of a C-FIND
    // identifier announcing 900 KiB and the head of its next fragment, the rest (heldBackRest, after
    // 300 KiB) to come; null when it failed.
    std::unique_ptr<QTcpSocket> largeIdentifierHeldBack(const QHostAddress& from = QHostAddress::LocalHost,
                                                        int sent = heldBackSent) const
    {
        auto socket = connectTo(port, from);
        socket->write(rawAssociationRequest(16384, "PACS_TEST", UID_FINDStudyRootQueryRetrieveInformationModel,
                                            UID_LittleEndianImplicitTransferSyntax));
        if (readPdu(*socket, 10000).left(1) != QByteArray(1, '\x02'))
            return nullptr;
        const QByteArray identifier = implicitElement(0x0010, 0x4000, QByteArray(sent, 'c'), heldBackAnnounced);
        socket->write(messageGuardFindCommand());
        for (qsizetype at = 0; at < identifier.size(); at += heldBackFragment)
            socket->write(data(identifier.mid(at, heldBackFragment), false));
        socket->write(data(QByteArray(heldBackFragment, 'c'), false).left(12));
        while (socket->bytesToWrite() > 0) {
            if (!socket->waitForBytesWritten(10000))
                return nullptr;
        }
        return socket;
    }

    // The bytes that end what largeIdentifierHeldBack sent: its fragment's value, then the rest of
    // the identifier in fragments.
    static QByteArray heldBackRest()
    {
        QByteArray rest(heldBackFragment, 'c');
        const int left = heldBackAnnounced - heldBackSent - heldBackFragment;
        for (int at = 0; at < left; at += heldBackFragment)
            rest += data(QByteArray(std::min(heldBackFragment, left - at), 'c'), at + heldBackFragment >= left);
        return rest;
    }

    static constexpr int heldBackAnnounced = 900 * 1024;
    static constexpr int heldBackSent = 300 * 1024;
    static constexpr int heldBackFragment = 16 * 1024;

    // `count` places of large data sets held by another address; for the test to leave.
    static std::vector<std::uint64_t> holdPlaces(std::size_t count)
    {
        LargeDataSetPlaces& places = LargeDataSetPlaces::process();
        std::vector<std::uint64_t> held;
        for (std::size_t i = 0; i < count; ++i) {
            held.push_back(places.arrive("192.0.2.9"));
            EXPECT_TRUE(places.take(held.back(), std::chrono::milliseconds(0)));
        }
        return held;
    }

    // A raw C-FIND of the keys from the address, whose peer reads its first answers and no more:
    // the rest waits in TCP.
    std::unique_ptr<QTcpSocket> findReadingLittle(const QHostAddress& from, const QByteArray& keys) const
    {
        auto socket = connectTo(port, from);
        socket->setReadBufferSize(16384);
        socket->write(rawAssociationRequest(16384, "PACS_TEST", UID_FINDStudyRootQueryRetrieveInformationModel,
                                            UID_LittleEndianImplicitTransferSyntax));
        EXPECT_EQ(readPdu(*socket, 10000).left(1), QByteArray(1, '\x02')) << "association not accepted";
        for (const QByteArray& pdu : rawFindRequest(1, UID_FINDStudyRootQueryRetrieveInformationModel, keys))
            socket->write(pdu);
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(10000)) { }
        return socket;
    }

    // The peer MODALITY allowed to find from 127.0.0.2 as well.
    void allowSecondAddress()
    {
        ASSERT_TRUE(
            storePeer(AETitle(-1, messageGuardPeerTitle, QStringLiteral("127.0.0.2"), 104, false, AERights::Find,
                              static_cast<int>(AETitleType::Dicom), QString(), QString(), QString())));
        peers.reload();
    }

    // A C-FIND of the keys whose peer reads its first answer and no more, beside every place but one
    // held: it gives its place back once its search is formed, so another address's large
    // identifier is answered.
    void expectAReaderOfFirstAnswersHoldsNoPlace(const QByteArray& keys)
    {
        ASSERT_NO_FATAL_FAILURE(allowSecondAddress());
        const std::vector<std::uint64_t> held = holdPlaces(LargeDataSetPlaces::processPlaces - 1);
        // A place waited for in vain is answered out of resources soon.
        LargeDataSetPlaces::setLongestWait(std::chrono::milliseconds(5000));
        const auto giveBack = qScopeGuard([&held] {
            LargeDataSetPlaces::setLongestWait(LargeDataSetPlaces::defaultLongestWait);
            for (const std::uint64_t each : held)
                LargeDataSetPlaces::process().leave(each);
        });
        const std::unique_ptr<QTcpSocket> reader = findReadingLittle(QHostAddress::LocalHost, keys);
        EXPECT_EQ(rawCommandValue(readPdu(*reader, 20000), 0x0900), QByteArray("\x00\xFF", 2));
        const std::unique_ptr<QTcpSocket> other = findReadingLittle(
            QHostAddress(QStringLiteral("127.0.0.2")),
            implicitElement(0x0008, 0x0052, "STUDY ") + implicitElement(0x0010, 0x4000, QByteArray(300 * 1024, 'c'))
                + implicitElement(0x0020, 0x000D, QByteArray("2.25.92", 8)));
        EXPECT_EQ(rawCommandValue(readPdu(*other, 20000), 0x0900), QByteArray(2, '\0'));
    }

    // Whether the process's places held come to the count before the bound of a fault.
    static bool placesHeldWithin(std::size_t count)
    {
        QElapsedTimer waited;
        waited.start();
        while (LargeDataSetPlaces::process().held() != count && !waited.hasExpired(messageGuardFaultBoundMs))
            QThread::msleep(10);
        return LargeDataSetPlaces::process().held() == count;
    }

    TestScu::FindAnswer findWithText(qsizetype textBytes, OFCondition& condition) const
    {
        const std::unique_ptr<TestScu> scu = finder();
        TestScu::FindAnswer answer = findWithText(*scu, textBytes, condition);
        if (condition.good())
            scu->release();
        return answer;
    }

    std::unique_ptr<TestDatabase> db;
    QTemporaryDir dir;
    AETitlesCache peers;
    quint16 port = 0;
    std::unique_ptr<RunningStoreService> service;
};

}  // namespace

// A command whose first element announces almost 4 GiB, and one whose fragments add up past the
// bound without ever being last: each association is aborted, and the server goes on serving.
TEST_F(MessageGuardTest, OversizedCommandsAbortTheirAssociation)
{
    const auto announcing = associate();
    ASSERT_TRUE(endedAfter(*announcing, {command(implicitElement(0x0000, 0x0002, {}, 0xEFBEADDE), false)}));

    const auto sending = associate();
    std::vector<QByteArray> fragments;
    const QByteArray element = implicitElement(0x0000, 0x0902, QByteArray(16000, 'x'));
    for (int i = 0; i < 5; ++i)
        fragments.push_back(command(element, false));
    ASSERT_TRUE(endedAfter(*sending, fragments));

    OFCondition condition;
    const TestScu::FindAnswer answer = findWithText(10, condition);
    ASSERT_TRUE(condition.good()) << condition.text();
    EXPECT_EQ(answer.status, 0x0000);
}

// An identifier past the bound ends its association; one of most of the bound (past the large
// data set's size, so it takes a place) is answered.
TEST_F(MessageGuardTest, IdentifierPastTheBoundIsRefusedAndOneBelowIsAnswered)
{
    OFCondition refused;
    findWithText(qsizetype(messageGuardDataSetLimit) + 1024, refused);
    EXPECT_TRUE(refused.bad());

    for (int i = 0; i < 2 * int(LargeDataSetPlaces::processPlaces); ++i) {
        OFCondition answered;
        const TestScu::FindAnswer answer = findWithText(qsizetype(messageGuardDataSetLimit) - 4096, answered);
        ASSERT_TRUE(answered.good()) << answered.text();
        EXPECT_EQ(answer.status, 0x0000);
    }
}

// C-FIND identifiers nested 10,000 levels deep (DCMTK's parser overflowed its thread's stack on
// them, taking the process down), plainly or behind what DCMTK reads otherwise than a reader of its
// own would: pixel data's fragments, a private sequence under a creator padded with a space. Each
// ends its association before it is parsed; the server goes on answering.
TEST_F(MessageGuardTest, IdentifiersNestedTenThousandLevelsDeepEndTheirAssociationsAndTheServerGoesOn)
{
    // Sequences of undefined length, each in the one item of the one above.
    const QByteArray open
        = implicitElement(0x0008, 0x1115, {}, 0xFFFFFFFF) + implicitElement(0xFFFE, 0xE000, {}, 0xFFFFFFFF);
    const QByteArray close = implicitElement(0xFFFE, 0xE00D, {}) + implicitElement(0xFFFE, 0xE0DD, {});
    const QByteArray deep = open.repeated(10000) + close.repeated(10000);
    const QByteArray level = implicitElement(0x0008, 0x0052, "STUDY ");
    const QByteArray fragment = implicitElement(0xFFFE, 0xE000, "ffff") + implicitElement(0xFFFE, 0xE0DD, {});
    const QByteArray privateDeep = implicitElement(0x0009, 0x0010, "CARDIO-D.R. 1.0 ")
        + implicitElement(0x0009, 0x1040, implicitElement(0xFFFE, 0xE000, deep));
    const struct {
        const char* name;
        QByteArray identifier;
    } shapes[] = {
        {"plain", level + deep},
        {"behind pixel data's fragments",
         level + implicitElement(0x7FE0, 0x0010, {}, 0xFFFFFFFF) + fragment
             + implicitElement(0x7FE1, 0x1010, {}, 0xFFFFFFFF) + implicitElement(0xFFFE, 0xE000, deep)
             + implicitElement(0xFFFE, 0xE0DD, {})},
        {"in a private sequence under a padded creator", level + privateDeep},
    };
    for (const auto& shape : shapes) {
        const auto socket = connectTo(port);
        socket->write(rawAssociationRequest(16384, "PACS_TEST", UID_FINDStudyRootQueryRetrieveInformationModel,
                                            UID_LittleEndianImplicitTransferSyntax));
        ASSERT_EQ(readPdu(*socket, 10000).left(1), QByteArray(1, '\x02')) << "association not accepted";
        EXPECT_TRUE(
            endedAfter(*socket, rawFindRequest(1, UID_FINDStudyRootQueryRetrieveInformationModel, shape.identifier)))
            << shape.name;
    }

    OFCondition condition;
    const TestScu::FindAnswer answer = findWithText(10, condition);
    ASSERT_TRUE(condition.good()) << condition.text();
    EXPECT_EQ(answer.status, 0x0000);
}

// Four associations each had a large identifier answered and stay open, saying nothing: their
// places were given back with their answers, so a fifth large identifier is answered at once, not
// once one of them speaks again or is aborted idle.
TEST_F(MessageGuardTest, AnAnsweredLargeIdentifierHoldsNoPlace)
{
    std::vector<std::unique_ptr<TestScu>> idle;
    for (int i = 0; i < int(LargeDataSetPlaces::processPlaces); ++i) {
        idle.push_back(finder());
        OFCondition answered;
        findWithText(*idle.back(), messageGuardLargeText, answered);
        ASSERT_TRUE(answered.good()) << answered.text();
    }
    QElapsedTimer waited;
    waited.start();
    OFCondition answered;
    const TestScu::FindAnswer answer = findWithText(messageGuardLargeText, answered);
    ASSERT_TRUE(answered.good()) << answered.text();
    EXPECT_EQ(answer.status, 0x0000);
    // Far beyond what a busy machine takes, well short of an idle association's 60 s.
    EXPECT_LT(waited.elapsed(), 20000);
}

// Holders of large identifiers that come at any pace (stalled, trickling, in bursts, from one
// address or twenty) hold no place while they come: a large C-FIND and a C-STORE whose parse
// passes 256 KiB (a CT referencing 2,000 images) are served at once beside them, and no holder is
// aborted for its pace.
TEST_F(MessageGuardTest, HoldersAtAnyPaceHoldNoPlaceAndRealRequestsAreServed)
{
    const struct {
        const char* what;
        int holders;
        int addresses;
        // Bytes each holder sends every `every`; none for a stalled holder.
        int bytes;
        std::chrono::milliseconds every;
    } rows[] = {
        {"four stalled from one address", 4, 1, 0, std::chrono::milliseconds(1000)},
        {"four trickling 20 bytes a second from four addresses", 4, 4, 20, std::chrono::milliseconds(1000)},
        {"four in bursts of 80 KB every 2 s", 4, 4, 80 * 1000, std::chrono::milliseconds(2000)},
        {"twenty at 4 KiB a second from twenty addresses", 20, 20, 4096, std::chrono::milliseconds(1000)},
    };
    constexpr quint32 firstHolderAddress = 0x7F000010;
    for (quint32 i = 0; i < 20; ++i) {
        const QString address = QHostAddress(firstHolderAddress + i).toString();
        ASSERT_TRUE(storePeer(AETitle(-1, messageGuardPeerTitle, address, 104, false, AERights::Find,
                                      static_cast<int>(AETitleType::Dicom), QString(), QString(), QString())));
    }
    peers.reload();
    const QString referencing = dir.filePath(QStringLiteral("referencing.dcm"));
    ASSERT_TRUE(TestDatasets::save(*referencingCt(), referencing));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::unique_ptr<QTcpSocket>> holders;
        for (int i = 0; i < row.holders; ++i) {
            holders.push_back(largeIdentifierHeldBack(QHostAddress(firstHolderAddress + quint32(i % row.addresses))));
            ASSERT_TRUE(holders.back());
        }
        std::atomic<bool> sending{row.bytes > 0};
        std::thread pace([&holders, &sending, &row] {
            const QByteArray rest = heldBackRest();
            std::vector<qsizetype> sent(holders.size(), 0);
            while (sending) {
                for (std::size_t i = 0; i < holders.size(); ++i) {
                    const qsizetype count = std::min(qsizetype(row.bytes), rest.size() - sent[i]);
                    const ssize_t written = ::send(int(holders[i]->socketDescriptor()), rest.constData() + sent[i],
                                                   size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT);
                    sent[i] += std::max<ssize_t>(written, 0);
                }
                std::this_thread::sleep_for(row.every);
            }
        });
        QElapsedTimer waited;
        waited.start();
        OFCondition answered;
        const TestScu::FindAnswer answer = findWithText(messageGuardLargeText, answered);
        const int storedBefore = db->rowCount(QStringLiteral("DICOM_OBJECTS"));
        ToolResult sent
            = runTool(QStringLiteral("storescu"),
                      {QStringLiteral("-aet"), messageGuardPeerTitle, QStringLiteral("-aec"), messageGuardOwnTitle,
                       QStringLiteral("127.0.0.1"), QString::number(port), referencing});
        // Far beyond what a busy machine takes, and well under the 300 s a wait for a place held by
        // a holder lasts before it is answered out of resources.
        EXPECT_LT(waited.elapsed(), 120000);
        EXPECT_EQ(LargeDataSetPlaces::process().held(), 0U);
        sending = false;
        pace.join();
        ASSERT_TRUE(answered.good()) << answered.text();
        EXPECT_EQ(answer.status, 0x0000);
        EXPECT_EQ(sent.exitCode, 0) << sent.output.toStdString();
        EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), std::max(storedBefore, 1));
        const auto aborted = std::count_if(holders.begin(), holders.end(),
                                           [](const auto& socket) { return connectionEnd(*socket, 0) != ETIMEDOUT; });
        EXPECT_EQ(aborted, 0);
    }
}

// One address's data sets coming into the temporary folder hold four files of it at most: of six
// stalled 850 KiB identifiers of one address, two wait (their peers held back by TCP) while another
// address's large C-FIND is answered; once three are whole, those that waited take the files the
// answered ones give back, in turn.
TEST_F(MessageGuardTest, OneAddressHoldsFourFilesOfTheTemporaryFolderAtMost)
{
    std::vector<std::unique_ptr<QTcpSocket>> holders;
    for (int i = 0; i < 6; ++i) {
        holders.push_back(largeIdentifierHeldBack(QHostAddress::LocalHost, 850 * 1024));
        ASSERT_TRUE(holders.back());
    }
    const QDir folder(ServicesSettings::instance()->workFolder());
    const auto kept = [&folder] {
        qint64 bytes = 0;
        for (const QFileInfo& file : folder.entryInfoList(QDir::Files))
            bytes += file.size();
        return bytes;
    };
    QElapsedTimer waited;
    waited.start();
    while (kept() < 4 * 800 * 1024 && !waited.hasExpired(10000))
        QThread::msleep(20);
    QThread::msleep(500);
    EXPECT_EQ(folder.entryInfoList(QDir::Files).size(), 4);
    EXPECT_LE(kept(), qint64(4 * messageGuardDataSetLimit));

    ASSERT_NO_FATAL_FAILURE(allowSecondAddress());
    const std::unique_ptr<QTcpSocket> other = findReadingLittle(
        QHostAddress(QStringLiteral("127.0.0.2")),
        implicitElement(0x0008, 0x0052, "STUDY ") + implicitElement(0x0010, 0x4000, QByteArray(900 * 1024, 'c')));
    EXPECT_EQ(rawCommandValue(readPdu(*other, 20000), 0x0900), QByteArray(2, '\0'));

    // The rest of three identifiers: 50 KiB of each value left. Which four took the files is the
    // server's order of their first bytes, so the three whole ones are answered in turn, each as a
    // file comes free, whichever of them waited.
    const QByteArray rest = QByteArray(heldBackFragment, 'c') + data(QByteArray(34 * 1024, 'c'), true);
    const std::size_t whole[] = {0, 4, 5};
    for (const std::size_t each : whole) {
        holders[each]->write(rest);
        while (holders[each]->bytesToWrite() > 0)
            ASSERT_TRUE(holders[each]->waitForBytesWritten(10000));
    }
    for (const std::size_t each : whole) {
        SCOPED_TRACE(each);
        // Answered: refused for want of a level, in turn.
        EXPECT_EQ(rawCommandValue(readPdu(*holders[each], 20000), 0x0900), QByteArray("\x00\xC0", 2));
    }
    for (const std::size_t each : {1, 2, 3})
        EXPECT_EQ(connectionEnd(*holders[each], 0), ETIMEDOUT) << each;
}

// Data sets coming slowly from one address hold most of the bytes kept for peers (1.75 MiB here):
// a large C-FIND of another address that finds no room, and needs more than its share of it, makes
// the oldest of them give way once its sender has stalled (its association ended), takes the room
// it gave back and is answered; the other holder goes on.
TEST_F(MessageGuardTest, DataSetsComingSlowlyGiveWayToAnAddressHoldingLess)
{
    SharedRoom& kept = PeerBytes::process();
    PeerBytes::setTotal(1792 * 1024);
    kept.setMargin(256 * 1024);
    // Its margin with it.
    const auto restore = qScopeGuard([] { PeerBytes::setTotal(PeerBytes::defaultTotal); });
    std::vector<std::unique_ptr<QTcpSocket>> holders;
    for (int i = 0; i < 2; ++i) {
        holders.push_back(largeIdentifierHeldBack(QHostAddress::LocalHost, 850 * 1024));
        ASSERT_TRUE(holders.back());
    }
    QElapsedTimer waited;
    waited.start();
    while (kept.heldBy("127.0.0.1") < 2 * 800 * 1024 && !waited.hasExpired(10000))
        QThread::msleep(20);
    ASSERT_GE(kept.heldBy("127.0.0.1"), 2u * 800 * 1024);

    ASSERT_NO_FATAL_FAILURE(allowSecondAddress());
    const std::unique_ptr<QTcpSocket> other = findReadingLittle(
        QHostAddress(QStringLiteral("127.0.0.2")),
        implicitElement(0x0008, 0x0052, "STUDY ") + implicitElement(0x0010, 0x4000, QByteArray(900 * 1024, 'c')));
    EXPECT_EQ(rawCommandValue(readPdu(*other, messageGuardFaultBoundMs), 0x0900), QByteArray(2, '\0'));
    EXPECT_NE(connectionEnd(*holders[0], messageGuardFaultBoundMs), ETIMEDOUT) << "the oldest holder was not ended";
    EXPECT_EQ(connectionEnd(*holders[1], 0), ETIMEDOUT) << "the newer holder was ended too";
}

// A whole large identifier that finds every place held waits on the server, past its
// association's read time-out (2 s here), and is answered once a place is given back; past the
// bound of its wait it is answered out of resources (0xA700), and its association goes on.
TEST_F(MessageGuardTest, AWholeLargeIdentifierWaitsOnTheServerForItsPlace)
{
    service.reset();
    ASSERT_TRUE(ServicesSettings::instance()->setAssociationIdleTimeout(2));
    service = std::make_unique<RunningStoreService>(port, peers);
    ASSERT_TRUE(service->listening());
    LargeDataSetPlaces& places = LargeDataSetPlaces::process();
    std::vector<std::uint64_t> held = holdPlaces(LargeDataSetPlaces::processPlaces);
    std::thread giveBack([&places, &held] {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        places.leave(held.front());
    });
    const std::unique_ptr<TestScu> scu = finder();
    OFCondition answered;
    TestScu::FindAnswer answer = findWithText(*scu, messageGuardLargeText, answered);
    giveBack.join();
    ASSERT_TRUE(answered.good()) << answered.text();
    EXPECT_EQ(answer.status, 0x0000);

    // The place the answered identifier took is given back once its answers are sent.
    held.front() = places.arrive("192.0.2.9");
    ASSERT_TRUE(places.take(held.front(), std::chrono::milliseconds(10000)));
    LargeDataSetPlaces::setLongestWait(std::chrono::milliseconds(500));
    answer = findWithText(*scu, messageGuardLargeText, answered);
    LargeDataSetPlaces::setLongestWait(LargeDataSetPlaces::defaultLongestWait);
    for (const std::uint64_t each : held)
        places.leave(each);
    ASSERT_TRUE(answered.good()) << answered.text();
    EXPECT_EQ(answer.status, 0xA700);
    answer = findWithText(*scu, 10, answered);
    ASSERT_TRUE(answered.good()) << answered.text();
    EXPECT_EQ(answer.status, 0x0000);
    scu->release();
}

// A large C-FIND (400 KB: 30,000 Study Instance UIDs listed) whose peer reads its first answer and
// no more gives its place back once its search is formed, not once its 30,000 answers are read:
// beside it and the three other places held, another address's large identifier is answered.
TEST_F(MessageGuardTest, ALargeFindWhosePeerReadsNoAnswersHoldsNoPlace)
{
    constexpr int studies = 30000;
    // As insertStudies fills them, in one statement each: its thirty take seconds.
    db->exec(
        QStringLiteral("INSERT INTO DICOM_STUDIES (PATIENT_ID, PID, PATIENT_NAME, STUDY_UID, STUDY_DATE, STUDY_TIME, "
                       "STUDY_DATE_CANONICAL, STUDY_TIME_CANONICAL) SELECT 1, 'BULK', 'BULK', "
                       "CONCAT('2.25.91.', n), '20240105', '101500', '20240105', '101500' "
                       "FROM generate_series(1, %1) AS n")
            .arg(studies));
    db->exec(QStringLiteral("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_NUMBER, SERIES_MODALITY) "
                            "SELECT ID, CONCAT(STUDY_UID, '.1'), 1, 'CT' FROM DICOM_STUDIES"));
    QByteArray uids;
    for (int n = 1; n <= studies; ++n)
        uids += (n > 1 ? QByteArray("\\2.25.91.") : QByteArray("2.25.91.")) + QByteArray::number(n);
    if (uids.size() % 2 != 0)
        uids += '\0';
    QByteArray identifier = implicitElement(0x0008, 0x0020, {}) + implicitElement(0x0008, 0x0052, "STUDY ");
    for (const quint16 element : {0x0010, 0x0020, 0x0030})
        identifier += implicitElement(0x0010, element, {});
    identifier += implicitElement(0x0020, 0x000D, uids);
    expectAReaderOfFirstAnswersHoldsNoPlace(identifier);
}

// A C-FIND whose answers echo a value of 300 KiB it sent (what it keeps for its later answers is
// large), whose peer reads its first answer and no more, gives its place back once its search is
// formed: what it keeps is charged to its address elsewhere. Beside it and the three other places
// held, another address's large identifier is answered.
TEST_F(MessageGuardTest, AFindEchoingALargeValueWhosePeerReadsNoAnswersHoldsNoPlace)
{
    db->exec(QStringLiteral(
        "INSERT INTO DICOM_STUDIES (PATIENT_ID, PID, PATIENT_NAME, STUDY_UID, STUDY_DATE, STUDY_TIME, "
        "STUDY_DATE_CANONICAL, STUDY_TIME_CANONICAL) SELECT 1, 'ECHO', 'ECHO', CONCAT('2.25.93.', n), '20240105', "
        "'101500', '20240105', '101500' FROM generate_series(1, 64) AS n"));
    db->exec(QStringLiteral("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_NUMBER, SERIES_MODALITY) "
                            "SELECT ID, CONCAT(STUDY_UID, '.1'), 1, 'CT' FROM DICOM_STUDIES"));
    expectAReaderOfFirstAnswersHoldsNoPlace(
        implicitElement(0x0008, 0x0052, "STUDY ") + implicitElement(0x0010, 0x0010, "ECHO")
        + implicitElement(0x0010, 0x4000, QByteArray(300 * 1024, 'e')) + implicitElement(0x0020, 0x000D, {}));
}

// An element named twice, or one named out of order, whose header ends one PDV and whose value,
// 10,000 nested sequences' worth of bytes, fills the next: DCMTK's network reader, resuming in the
// wrong element at the PDV's end, read that value as elements and overflowed its stack. Read whole
// in one piece, it is a value; the server answers and goes on.
TEST_F(MessageGuardTest, AnElementNamedTwiceOrOutOfOrderAcrossAPdvEndIsAValue)
{
    const QByteArray open
        = implicitElement(0x0008, 0x1115, {}, 0xFFFFFFFF) + implicitElement(0xFFFE, 0xE000, {}, 0xFFFFFFFF);
    const QByteArray close = implicitElement(0xFFFE, 0xE00D, {}) + implicitElement(0xFFFE, 0xE0DD, {});
    const QByteArray deep = open.repeated(10000) + close.repeated(10000);
    const QByteArray level = implicitElement(0x0008, 0x0052, "STUDY ");
    const QByteArray comments = implicitElement(0x0010, 0x4000, "comment ");
    // The header of an element whose value is `deep`, alone.
    const auto headerOf
        = [&deep](quint16 group, quint16 element) { return implicitElement(group, element, {}, quint32(deep.size())); };
    const struct {
        const char* what;
        QByteArray beforeTheEnd;
    } shapes[] = {
        {"named twice", level + comments + headerOf(0x0010, 0x4000)},
        {"out of order", level + comments + headerOf(0x0010, 0x0010)},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const auto socket = connectTo(port);
        socket->write(rawAssociationRequest(16384, "PACS_TEST", UID_FINDStudyRootQueryRetrieveInformationModel,
                                            UID_LittleEndianImplicitTransferSyntax));
        ASSERT_EQ(readPdu(*socket, 10000).left(1), QByteArray(1, '\x02')) << "association not accepted";
        socket->write(messageGuardFindCommand());
        socket->write(data(shape.beforeTheEnd, false));
        constexpr int fragment = 16 * 1024;
        for (qsizetype at = 0; at < deep.size(); at += fragment)
            socket->write(data(deep.mid(at, fragment), at + fragment >= deep.size()));
        // Answered (matched, or refused for what its keys hold): a final C-FIND response comes.
        const QByteArray pending("\x00\xFF", 2);
        QByteArray status = pending;
        for (int i = 0; i < 10 && status == pending; ++i)
            status = rawCommandValue(readPdu(*socket, 20000), 0x0900);
        EXPECT_EQ(status.size(), 2) << "no final response";
        EXPECT_NE(status, pending);
    }
    OFCondition condition;
    const TestScu::FindAnswer answer = findWithText(10, condition);
    ASSERT_TRUE(condition.good()) << condition.text();
    EXPECT_EQ(answer.status, 0x0000);
}

// An identifier of 360,000 empty private elements (2.9 MB sent, some 70 MB parsed) is answered; the
// memory its parse took goes back to the system once its place is given back, rather than staying
// with the process for good.
TEST_F(MessageGuardTest, TheMemoryOfALargeIdentifierGoesBackOnceItIsAnswered)
{
    constexpr int groups = 6;
    constexpr int elementsPerGroup = 60000;
    constexpr qint64 keptAtMost = qint64(HeapTrimmer::thresholdBytes);
    Dicom::MessageGuard::setDataSetLimit(uint64_t(ServicesSettings::defaultMaxInMemoryDataSetSize) * 1024);
    QByteArray identifier = implicitElement(0x0008, 0x0052, QByteArray("STUDY "));
    identifier.reserve(groups * elementsPerGroup * 8 + 16);
    for (int group = 0; group < groups; ++group) {
        for (int element = 0; element < elementsPerGroup; ++element)
            identifier += implicitElement(quint16(0x0009 + 2 * group), quint16(0x1000 + element), QByteArray());
    }
    const qint64 before = residentBytes();
    auto socket = connectTo(port);
    socket->write(rawAssociationRequest(16384, "PACS_TEST", UID_FINDStudyRootQueryRetrieveInformationModel,
                                        UID_LittleEndianImplicitTransferSyntax));
    ASSERT_EQ(readPdu(*socket, 10000).left(1), QByteArray(1, '\x02')) << "association not accepted";
    constexpr int fragment = 16 * 1024;
    socket->write(messageGuardFindCommand());
    for (qsizetype at = 0; at < identifier.size(); at += fragment)
        socket->write(data(identifier.mid(at, fragment), at + fragment >= identifier.size()));
    identifier = QByteArray();
    while (socket->bytesToWrite() > 0)
        ASSERT_TRUE(socket->waitForBytesWritten(messageGuardFaultBoundMs));
    // Answered: the place is given back once the answers are sent. Its parse of 360,000 elements
    // takes a busy machine most of a minute: the bounds are a fault's.
    ASSERT_FALSE(readPdu(*socket, messageGuardFaultBoundMs).isEmpty());
    ASSERT_TRUE(placesHeldWithin(0));
    QElapsedTimer waited;
    waited.start();
    while (residentBytes() - before > keptAtMost && !waited.hasExpired(messageGuardFaultBoundMs))
        QThread::msleep(50);
    EXPECT_LE(residentBytes() - before, keptAtMost);
}

namespace {

struct ReceivedSyntax {
    const char* name;
    const char* uid;
};

const ReceivedSyntax receivedSyntaxes[] = {
    {"implicit VR little endian", UID_LittleEndianImplicitTransferSyntax},
    {"explicit VR little endian", UID_LittleEndianExplicitTransferSyntax},
    {"explicit VR big endian", UID_BigEndianExplicitTransferSyntax},
    {"deflated explicit VR little endian", UID_DeflatedExplicitVRLittleEndianTransferSyntax},
};

// A Study Root identifier at the study level naming the Study Instance UID, asking for the
// patient's name.
DcmDataset studyKeys(const char* studyInstanceUid)
{
    DcmDataset keys;
    keys.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    keys.putAndInsertString(DCM_StudyInstanceUID, studyInstanceUid);
    keys.putAndInsertString(DCM_PatientName, "");
    return keys;
}

void countMatch(void* matches, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset* identifier)
{
    if (identifier != nullptr)
        ++*static_cast<int*>(matches);
}

// Every route of the store port that reads a data set into memory, on the association: a C-FIND
// matching the study stored, a C-GET and a C-MOVE, a storage commitment's N-ACTION and a report's
// N-EVENT-REPORT, and the server's own reading of a C-FIND's answers as a client.
void readsEveryRoute(TestScu& scu, const char* study)
{
    DcmDataset keys = studyKeys(study);
    TestScu::FindAnswer found;
    ASSERT_TRUE(scu.find(UID_FINDStudyRootQueryRetrieveInformationModel, keys, found).good());
    EXPECT_EQ(found.status, 0x0000);
    ASSERT_EQ(found.matches.size(), 1U);
    OFString name;
    found.matches.front()->findAndGetOFString(DCM_PatientName, name);
    EXPECT_EQ(name, "Probe^Alice");

    // Naming nothing stored: refused at once, without a sub-operation.
    T_DIMSE_Message get{};
    get.CommandField = DIMSE_C_GET_RQ;
    OFStandard::strlcpy(get.msg.CGetRQ.AffectedSOPClassUID, UID_GETStudyRootQueryRetrieveInformationModel,
                        sizeof(get.msg.CGetRQ.AffectedSOPClassUID));
    get.msg.CGetRQ.DataSetType = DIMSE_DATASET_PRESENT;
    DcmDataset unknownStudy = studyKeys("1.2.826.0.1.3680043.2.1125.9.2.99");
    T_DIMSE_Message response{};
    ASSERT_TRUE(scu.request(UID_GETStudyRootQueryRetrieveInformationModel, get, &unknownStudy, response).good());
    EXPECT_EQ(response.msg.CGetRSP.DimseStatus, 0xC000);

    T_DIMSE_Message move{};
    move.CommandField = DIMSE_C_MOVE_RQ;
    OFStandard::strlcpy(move.msg.CMoveRQ.AffectedSOPClassUID, UID_MOVEStudyRootQueryRetrieveInformationModel,
                        sizeof(move.msg.CMoveRQ.AffectedSOPClassUID));
    OFStandard::strlcpy(move.msg.CMoveRQ.MoveDestination, "NOWHERE", sizeof(move.msg.CMoveRQ.MoveDestination));
    move.msg.CMoveRQ.DataSetType = DIMSE_DATASET_PRESENT;
    keys = studyKeys(study);
    ASSERT_TRUE(scu.request(UID_MOVEStudyRootQueryRetrieveInformationModel, move, &keys, response).good());
    EXPECT_EQ(response.msg.CMoveRSP.DimseStatus, 0xA801);

    DcmDataset commitment;
    commitment.putAndInsertString(DCM_TransactionUID, "2.25.135.1");
    DcmItem* reference = nullptr;
    ASSERT_TRUE(commitment.findOrCreateSequenceItem(DCM_ReferencedSOPSequence, reference, -2).good());
    reference->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
    reference->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1.1");
    ASSERT_TRUE(scu.action(UID_StorageCommitmentPushModelSOPClass,
                           QString::fromLatin1(UID_StorageCommitmentPushModelSOPInstance), 1, commitment, response)
                    .good());
    EXPECT_EQ(response.CommandField, DIMSE_N_ACTION_RSP);

    // A report on a transaction nobody waits on: read, and refused for it.
    T_DIMSE_Message report{};
    report.CommandField = DIMSE_N_EVENT_REPORT_RQ;
    T_DIMSE_N_EventReportRQ& event = report.msg.NEventReportRQ;
    OFStandard::strlcpy(event.AffectedSOPClassUID, UID_StorageCommitmentPushModelSOPClass,
                        sizeof(event.AffectedSOPClassUID));
    OFStandard::strlcpy(event.AffectedSOPInstanceUID, UID_StorageCommitmentPushModelSOPInstance,
                        sizeof(event.AffectedSOPInstanceUID));
    event.EventTypeID = 1;
    event.DataSetType = DIMSE_DATASET_PRESENT;
    DcmDataset reported;
    reported.putAndInsertString(DCM_TransactionUID, "2.25.135.2");
    ASSERT_TRUE(scu.request(UID_StorageCommitmentPushModelSOPClass, report, &reported, response).good());
    EXPECT_EQ(response.msg.NEventReportRSP.DimseStatus, 0x0110);

    // The server's own reading of answers as a client.
    T_DIMSE_C_FindRQ request{};
    request.MessageID = scu.outgoing().nextMessageId();
    OFStandard::strlcpy(request.AffectedSOPClassUID, UID_FINDStudyRootQueryRetrieveInformationModel,
                        sizeof(request.AffectedSOPClassUID));
    T_DIMSE_C_FindRSP last{};
    int matches = 0;
    keys = studyKeys(study);
    ASSERT_TRUE(Dicom::QueryUser::find(scu.association(),
                                       scu.outgoing().acceptedContext(UID_FINDStudyRootQueryRetrieveInformationModel),
                                       &request, &keys, countMatch, &matches, DIMSE_BLOCKING, 0, &last)
                    .good());
    EXPECT_EQ(last.DimseStatus, 0x0000);
    EXPECT_EQ(matches, 1);
}

}  // namespace

// Every request on the store port that carries a data set into memory (C-FIND, C-GET and C-MOVE
// identifiers, a storage commitment's N-ACTION, a report's N-EVENT-REPORT) and the answers the
// server reads as a client, plain and over TLS, in every transfer syntax the port accepts, each
// the only one proposed
// (DCMTK's tools propose several, and the server picks implicit VR first), from a peer the server
// accepts unknown: each data set is parsed and answered, and the association goes on. Deflated
// ones were aborted on every route.
TEST_F(MessageGuardTest, EveryRouteReadsEveryTransferSyntax)
{
    const QString ctPath = dir.filePath(QStringLiteral("ct.dcm"));
    ASSERT_TRUE(TestDatasets::save(*TestDatasets::ct(), ctPath));
    const ToolResult stored
        = runTool(QStringLiteral("storescu"),
                  {QStringLiteral("-aet"), messageGuardPeerTitle, QStringLiteral("-aec"), messageGuardOwnTitle,
                   QStringLiteral("127.0.0.1"), QString::number(port), ctPath});
    ASSERT_EQ(stored.exitCode, 0) << stored.output.toStdString();
    const char* const study = "1.2.826.0.1.3680043.2.1125.9.2.1";
    // Reports are taken from the regional archive, or from a peer the server accepts unknown.
    ASSERT_TRUE(ServicesSettings::instance()->setAcceptUnknown(true));
    const auto knownOnly = qScopeGuard([] { ServicesSettings::instance()->setAcceptUnknown(false); });
    TestCertificates certificates;
    CertSettings& tls = *CertSettings::instance();
    ASSERT_TRUE(tls.loadSettings());
    const QString certificatesFolder = QFileInfo(certificates.serverKey()).absolutePath();
    ASSERT_TRUE(tls.setCertsPath(certificatesFolder));
    ASSERT_TRUE(tls.setTrustedCertsPath(certificatesFolder));
    ASSERT_TRUE(tls.setScpPrivateKey(certificates.serverKey()));
    ASSERT_TRUE(tls.setScpPublicCert(certificates.serverCertificate()));
    const quint16 securePort = freeTcpPort();
    const RunningStoreService secure(securePort, peers, {}, true);
    ASSERT_TRUE(secure.listening());
    const struct {
        const char* name;
        quint16 port;
        std::optional<Dicom::OutgoingAssociation::Tls> tls;
    } connections[] = {
        {"plain", port, std::nullopt},
        {"TLS", securePort,
         Dicom::OutgoingAssociation::Tls{
             certificates.clientKey(), certificates.clientCertificate(), {certificates.serverCertificate()}}},
    };
    for (const auto& connection : connections) {
        for (const ReceivedSyntax& syntax : receivedSyntaxes) {
            SCOPED_TRACE(std::string(connection.name) + ", " + syntax.name);
            TestScu scu;
            const std::vector<std::string> only{syntax.uid};
            ASSERT_TRUE(scu.connect(connection.port, QStringLiteral("UNKNOWN_PEER"), messageGuardOwnTitle,
                                    {{UID_FINDStudyRootQueryRetrieveInformationModel, only},
                                     {UID_GETStudyRootQueryRetrieveInformationModel, only},
                                     {UID_MOVEStudyRootQueryRetrieveInformationModel, only},
                                     {UID_StorageCommitmentPushModelSOPClass, only}},
                                    connection.tls)
                            .good());
            ASSERT_EQ(scu.acceptedTransferSyntax(UID_FINDStudyRootQueryRetrieveInformationModel), syntax.uid);
            readsEveryRoute(scu, study);
            EXPECT_TRUE(scu.release().good());
        }
    }
}

namespace {

// A C-FIND identifier of 272,000 bytes in three PDVs of 131,000, 131,000 and 10,000 bytes: the
// last takes it past the 256 KiB held in memory, so its file is first written on its last PDV.
std::vector<QByteArray> findCrossingOnItsLastPdv()
{
    const QByteArray level = implicitElement(0x0008, 0x0052, "STUDY ");
    const QByteArray identifier = level + implicitElement(0x0010, 0x4000, QByteArray(272000 - level.size() - 8, 'c'));
    return {messageGuardFindCommand(), data(identifier.left(131000), false),
            data(identifier.mid(131000, 131000), false), data(identifier.mid(262000), true)};
}

// The status of the final response to a C-FIND sent on the socket, past its pending responses
// and their identifiers' PDUs; null when none came.
QByteArray finalFindStatus(QTcpSocket& socket)
{
    const QByteArray pending("\x00\xFF", 2);
    for (int i = 0; i < 100; ++i) {
        const QByteArray pdu = readPdu(socket, 60000);
        // The message control header of its one PDV: bit 0 marks a command.
        if (pdu.size() < 12)
            return {};
        const QByteArray status = (pdu.at(11) & 0x01) != 0 ? rawCommandValue(pdu, 0x0900) : QByteArray();
        if (!status.isEmpty() && status != pending)
            return status;
    }
    return {};
}

const QByteArray outOfResources("\x00\xA7", 2);
const QByteArray success(2, '\0');

}  // namespace

// A data set the server can't keep, whichever PDV could not be kept, is answered out of
// resources once its last PDV came, its association going on, and a WARN line names the cause:
// the disk refusing the write (a volume of 264 KiB), or its address holding every file of the
// temporary folder it may (four identifiers held back, their files waited for 2 s). Here the PDV
// that failed was the last: DCMTK's reader of a refused data set read on into the next message.
TEST_F(MessageGuardTest, ADataSetThatCannotBeKeptIsAnsweredOnceItsLastPdvCame)
{
    SmallVolume volume(264 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << "a tmpfs can't be mounted here";
    const QString temporaryFolder = ServicesSettings::instance()->temporaryFolder();
    const auto restore = qScopeGuard([&temporaryFolder] {
        ServicesSettings::instance()->setTemporaryFolder(temporaryFolder);
        LargeDataSetPlaces::setLongestWait(LargeDataSetPlaces::defaultLongestWait);
    });
    const auto findOnce = [this](const QString& cause) {
        const LogCapture log(QStringLiteral("WARN"));
        auto socket = connectTo(port);
        socket->write(rawAssociationRequest(16384, "PACS_TEST", UID_FINDStudyRootQueryRetrieveInformationModel,
                                            UID_LittleEndianImplicitTransferSyntax));
        EXPECT_EQ(readPdu(*socket, 10000).left(1), QByteArray(1, '\x02')) << "association not accepted";
        QElapsedTimer answered;
        answered.start();
        for (const QByteArray& pdu : findCrossingOnItsLastPdv())
            socket->write(pdu);
        EXPECT_EQ(finalFindStatus(*socket), outOfResources);
        std::printf("[ figure ] %s: answered out of resources after %lld ms\n", cause.toLatin1().constData(),
                    static_cast<long long>(answered.elapsed()));
        EXPECT_TRUE(log.waitFor(cause));
        for (const QByteArray& pdu : rawFindRequest(2, UID_FINDStudyRootQueryRetrieveInformationModel,
                                                    implicitElement(0x0008, 0x0052, "STUDY ")))
            socket->write(pdu);
        EXPECT_EQ(finalFindStatus(*socket), success);
    };

    ASSERT_TRUE(ServicesSettings::instance()->setTemporaryFolder(volume.path()));
    findOnce(QStringLiteral("No space left on device"));

    ASSERT_TRUE(ServicesSettings::instance()->setTemporaryFolder(temporaryFolder));
    std::vector<std::unique_ptr<QTcpSocket>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(largeIdentifierHeldBack(QHostAddress::LocalHost, 850 * 1024));
        ASSERT_TRUE(holders.back());
    }
    QElapsedTimer waited;
    waited.start();
    while (QDir(ServicesSettings::instance()->workFolder()).entryList(QDir::Files).size() < 4
           && !waited.hasExpired(10000))
        QThread::msleep(20);
    LargeDataSetPlaces::setLongestWait(std::chrono::milliseconds(2000));
    findOnce(QStringLiteral("files of data sets coming in the temporary folder already"));
}

// A large identifier waiting for a place (every place held, its wait bounded at 60 s) stops
// waiting at once when its peer ends its association, whatever it sent before its end: an
// A-ABORT and then its close, an A-RELEASE-RQ on a connection it keeps open, or a plain close.
// Its file in the temporary folder goes once it stopped waiting.
TEST_F(MessageGuardTest, AWaitForAPlaceEndsAtOnceWhenItsPeerEndsItsAssociation)
{
    LargeDataSetPlaces& places = LargeDataSetPlaces::process();
    std::vector<std::uint64_t> held = holdPlaces(LargeDataSetPlaces::processPlaces);
    LargeDataSetPlaces::setLongestWait(std::chrono::milliseconds(60000));
    const auto giveBack = qScopeGuard([&places, &held] {
        LargeDataSetPlaces::setLongestWait(LargeDataSetPlaces::defaultLongestWait);
        for (const std::uint64_t each : held)
            places.leave(each);
    });
    const QDir temporaryFolder(ServicesSettings::instance()->workFolder());
    const auto filesWithin = [&temporaryFolder](int count, int timeoutMs) {
        QElapsedTimer waited;
        waited.start();
        while (temporaryFolder.entryList(QDir::Files).size() != count && !waited.hasExpired(timeoutMs))
            QThread::msleep(10);
        return temporaryFolder.entryList(QDir::Files).size() == count;
    };
    const struct {
        const char* how;
        QByteArray ending;
        bool close;
    } endings[] = {
        {"an A-ABORT, then a close", QByteArray("\x07\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10), true},
        {"an A-RELEASE-RQ, the connection kept open", rawReleaseRequest(), false},
        {"a close", QByteArray(), true},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.how);
        auto socket = connectTo(port);
        socket->write(rawAssociationRequest(16384, "PACS_TEST", UID_FINDStudyRootQueryRetrieveInformationModel,
                                            UID_LittleEndianImplicitTransferSyntax));
        ASSERT_EQ(readPdu(*socket, 10000).left(1), QByteArray(1, '\x02')) << "association not accepted";
        for (const QByteArray& pdu : rawFindRequest(1, UID_FINDStudyRootQueryRetrieveInformationModel,
                                                    implicitElement(0x0008, 0x0052, "STUDY ")
                                                        + implicitElement(0x0010, 0x4000, QByteArray(300 * 1024, 'c'))))
            socket->write(pdu);
        while (socket->bytesToWrite() > 0)
            ASSERT_TRUE(socket->waitForBytesWritten(10000));
        // Whole, in its file, waiting for a place.
        ASSERT_TRUE(filesWithin(1, 10000));
        QThread::msleep(200);
        QElapsedTimer ended;
        ended.start();
        socket->write(ending.ending);
        socket->waitForBytesWritten(1000);
        if (ending.close)
            socket->close();
        // Far beyond what a busy machine takes, far under the 60 s its wait would last.
        EXPECT_TRUE(filesWithin(0, 20000));
        std::printf("[ figure ] %s: the wait for a place ended after %lld ms\n", ending.how,
                    static_cast<long long>(ended.elapsed()));
    }
}

// An identifier waiting for a file of the temporary folder (its address holds four already, the
// wait bounded at 60 s) stops waiting at once when its peer aborts and closes, the A-ABORT before
// the close.
TEST_F(MessageGuardTest, AWaitForAFileEndsAtOnceWhenItsPeerAborts)
{
    std::vector<std::unique_ptr<QTcpSocket>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(largeIdentifierHeldBack(QHostAddress::LocalHost, 850 * 1024));
        ASSERT_TRUE(holders.back());
    }
    const QDir temporaryFolder(ServicesSettings::instance()->workFolder());
    QElapsedTimer held;
    held.start();
    while (temporaryFolder.entryList(QDir::Files).size() < 4 && !held.hasExpired(10000))
        QThread::msleep(20);
    ASSERT_EQ(temporaryFolder.entryList(QDir::Files).size(), 4);
    LargeDataSetPlaces::setLongestWait(std::chrono::milliseconds(60000));
    const auto restore
        = qScopeGuard([] { LargeDataSetPlaces::setLongestWait(LargeDataSetPlaces::defaultLongestWait); });
    const LogCapture log(QStringLiteral("WARN"));
    auto socket = connectTo(port);
    socket->write(rawAssociationRequest(16384, "PACS_TEST", UID_FINDStudyRootQueryRetrieveInformationModel,
                                        UID_LittleEndianImplicitTransferSyntax));
    ASSERT_EQ(readPdu(*socket, 10000).left(1), QByteArray(1, '\x02')) << "association not accepted";
    for (const QByteArray& pdu : findCrossingOnItsLastPdv())
        socket->write(pdu);
    while (socket->bytesToWrite() > 0)
        ASSERT_TRUE(socket->waitForBytesWritten(10000));
    QThread::msleep(500);
    QElapsedTimer ended;
    ended.start();
    socket->write(QByteArray("\x07\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10));
    socket->waitForBytesWritten(1000);
    socket->close();
    // Far beyond what a busy machine takes, far under the 60 s its wait would last.
    EXPECT_TRUE(log.waitFor(QStringLiteral("its connection ended while it waited for a file"), 20000));
    std::printf("[ figure ] an A-ABORT, then a close: the wait for a file ended after %lld ms\n",
                static_cast<long long>(ended.elapsed()));
}

// A large identifier whose parse can't reserve its stack (an address-space limit some 150 MiB
// above what the process maps; the parse of 1 MiB reserves some 260 MiB) is answered out of
// resources, and its association goes on.
TEST_F(MessageGuardTest, AnIdentifierWhoseParseFindsNoStackIsAnsweredOutOfResources)
{
    const std::unique_ptr<TestScu> scu = finder();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = rlim_t(mappedBytes() + 150 * 1024 * 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
    QElapsedTimer answered;
    answered.start();
    OFCondition condition;
    TestScu::FindAnswer answer = findWithText(*scu, qsizetype(messageGuardDataSetLimit) - 4096, condition);
    const qint64 answeredMs = answered.elapsed();
    ::setrlimit(RLIMIT_AS, &before);
    ASSERT_TRUE(condition.good()) << condition.text();
    EXPECT_EQ(answer.status, 0xA700);
    std::printf("[ figure ] no stack for its parse: answered out of resources after %lld ms\n",
                static_cast<long long>(answeredMs));
    answer = findWithText(*scu, 10, condition);
    ASSERT_TRUE(condition.good()) << condition.text();
    EXPECT_EQ(answer.status, 0x0000);
    scu->release();
}

namespace {

// A Study Root identifier at the study level naming the study: under 256 KiB as sent (held in
// memory as it comes), past it parsed (950 empty private elements, 256 bytes each parsed, and a
// comment of 150,000 bytes), so that it takes a place; what its answers keep of it is as large.
QByteArray identifierKeepingMuch(const QByteArray& studyUid)
{
    QByteArray identifier = implicitElement(0x0008, 0x0052, "STUDY ");
    for (quint16 element = 0; element < 950; ++element)
        identifier += implicitElement(0x0009, quint16(0x1000 + element), {});
    return identifier + implicitElement(0x0010, 0x4000, QByteArray(150000, 'k'))
        + implicitElement(0x0020, 0x000D, studyUid);
}

}  // namespace

// One address fills the bytes kept for peers (a large identifier of its own held back, the room
// 512 KiB), then sends four large C-FINDs whose answers keep more than the room has left: each
// gives its place back before it waits for room, so another address's large C-FIND is answered
// while they wait; a fifth, its wait for room bounded at 2 s, is answered out of resources and its
// association goes on. Once the holder goes, the four are answered.
TEST_F(MessageGuardTest, AFindWaitingForRoomHoldsNoPlace)
{
    SharedRoom& kept = PeerBytes::process();
    PeerBytes::setTotal(512 * 1024);
    const auto restore = qScopeGuard([] {
        PeerBytes::setTotal(PeerBytes::defaultTotal);
        LargeDataSetPlaces::setLongestWait(LargeDataSetPlaces::defaultLongestWait);
    });
    db->insertStudies(1, QStringLiteral("2.25.94"));
    ASSERT_NO_FATAL_FAILURE(allowSecondAddress());
    std::unique_ptr<QTcpSocket> holder = largeIdentifierHeldBack();
    ASSERT_TRUE(holder);
    QElapsedTimer waited;
    waited.start();
    while (kept.heldBy("127.0.0.1") < std::uint64_t(heldBackSent) && !waited.hasExpired(messageGuardFaultBoundMs))
        QThread::msleep(10);
    ASSERT_GE(kept.heldBy("127.0.0.1"), std::uint64_t(heldBackSent));

    const QByteArray matching = identifierKeepingMuch(QByteArray("2.25.94.1", 10));
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    for (std::size_t i = 0; i < LargeDataSetPlaces::processPlaces; ++i)
        waiting.push_back(findReadingLittle(QHostAddress::LocalHost, matching));
    const auto waitingWithin = [&kept](std::size_t count) {
        QElapsedTimer since;
        since.start();
        while (kept.waitingBy("127.0.0.1") != count && !since.hasExpired(messageGuardFaultBoundMs))
            QThread::msleep(10);
        return kept.waitingBy("127.0.0.1") == count;
    };
    ASSERT_TRUE(waitingWithin(waiting.size()));
    EXPECT_EQ(LargeDataSetPlaces::process().held(), 0U);

    // Matching nothing, it needs a place and no room.
    const std::unique_ptr<QTcpSocket> other = findReadingLittle(QHostAddress(QStringLiteral("127.0.0.2")),
                                                                identifierKeepingMuch(QByteArray("2.25.94.2", 10)));
    EXPECT_EQ(finalFindStatus(*other), success);
    EXPECT_EQ(kept.waitingBy("127.0.0.1"), waiting.size()) << "the four stopped waiting before the other's answer";

    LargeDataSetPlaces::setLongestWait(std::chrono::milliseconds(2000));
    const std::unique_ptr<QTcpSocket> fifth = findReadingLittle(QHostAddress::LocalHost, matching);
    ASSERT_TRUE(waitingWithin(waiting.size() + 1));
    EXPECT_EQ(finalFindStatus(*fifth), outOfResources);
    for (const QByteArray& pdu :
         rawFindRequest(2, UID_FINDStudyRootQueryRetrieveInformationModel, implicitElement(0x0008, 0x0052, "STUDY ")))
        fifth->write(pdu);
    EXPECT_EQ(finalFindStatus(*fifth), success);

    holder->abort();
    for (const std::unique_ptr<QTcpSocket>& each : waiting)
        EXPECT_EQ(finalFindStatus(*each), success);
}
