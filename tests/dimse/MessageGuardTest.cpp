#include "DcmtkTool.h"
#include "RawAssociation.h"
#include "StoreServiceSetup.h"
#include "TestScu.h"
#include "UpperLayerBytes.h"

#include "core/HeapTrimmer.h"
#include "dicom/records/AETitle.h"
#include "dimse/MessageGuard.h"
#include "dimse/SocketOptions.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/ProcessMemory.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace UpperLayerBytes;

const QString messageGuardOwnTitle = QStringLiteral("PACS_TEST");
// The calling title of the raw peer's association request.
const QString messageGuardPeerTitle = QStringLiteral("MODALITY");
constexpr uint64_t messageGuardDataSetLimit = 1024 * 1024;

// Past the size of a large data set, so that it takes a place.
constexpr qsizetype messageGuardLargeText = qsizetype(Dicom::MessageGuard::largeDataSetBytes) + 44 * 1024;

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

// The store service with the peer MODALITY allowed to find and store, data sets held in memory
// bound to 1 MiB.
class MessageGuardTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(prepareServiceDatabase(db, SqlDialect::Postgres, TestServices::shared(), dir,
                                                       messageGuardOwnTitle, messageGuardPeerTitle,
                                                       AERights::Find | AERights::Store));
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

    // A raw association that sent 300 KiB of a C-FIND identifier announcing 900 KiB and the head of
    // its next fragment, so that it holds a place while the rest is to come; null when it failed.
    std::unique_ptr<QTcpSocket> largeIdentifierHeldBack() const
    {
        constexpr int announced = 900 * 1024;
        constexpr int sentAtOnce = 300 * 1024;
        constexpr int fragment = 16 * 1024;
        auto socket = connectTo(port);
        socket->write(rawAssociationRequest(16384, "PACS_TEST", UID_FINDStudyRootQueryRetrieveInformationModel,
                                            UID_LittleEndianImplicitTransferSyntax));
        if (readPdu(*socket, 10000).left(1) != QByteArray(1, '\x02'))
            return nullptr;
        const QByteArray identifier = implicitElement(0x0010, 0x4000, QByteArray(sentAtOnce, 'c'), announced);
        socket->write(messageGuardFindCommand());
        for (qsizetype at = 0; at < identifier.size(); at += fragment)
            socket->write(data(identifier.mid(at, fragment), false));
        socket->write(data(QByteArray(fragment, 'c'), false).left(12));
        while (socket->bytesToWrite() > 0) {
            if (!socket->waitForBytesWritten(10000))
                return nullptr;
        }
        return socket;
    }

    // Whether the process's places held come to the count within 10 s.
    static bool placesHeldWithin(std::size_t count)
    {
        QElapsedTimer waited;
        waited.start();
        while (LargeDataSetPlaces::process().held() != count && !waited.hasExpired(10000))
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

    for (int i = 0; i < 2 * Dicom::MessageGuard::largePlaces; ++i) {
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
    for (int i = 0; i < Dicom::MessageGuard::largePlaces; ++i) {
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

// Four associations each send 300 KiB of an identifier announcing 900 KiB, then trickle the rest:
// 2 bytes a second, or 20 (the pace the waiting room asks of a request, far below a real peer's).
// They fall behind, and one gives its place up (its association aborted and closed) to a fifth
// large identifier, which is answered within the pace's allowance rather than aborted after
// waiting a minute.
TEST_F(MessageGuardTest, ATricklingLargeIdentifierGivesUpItsPlace)
{
    for (const int bytesPerSecond : {2, 20}) {
        SCOPED_TRACE(bytesPerSecond);
        std::vector<std::unique_ptr<QTcpSocket>> tricklers;
        for (int i = 0; i < Dicom::MessageGuard::largePlaces; ++i) {
            tricklers.push_back(largeIdentifierHeldBack());
            ASSERT_TRUE(tricklers.back());
        }
        // The four hold every place before the fifth comes.
        ASSERT_TRUE(placesHeldWithin(LargeDataSetPlaces::processPlaces));
        std::atomic<bool> trickling{true};
        std::thread trickle([&tricklers, &trickling, bytesPerSecond] {
            const std::string bytes(size_t(bytesPerSecond), 'c');
            while (trickling) {
                for (const auto& socket : tricklers)
                    ::send(int(socket->socketDescriptor()), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
        OFCondition answered;
        const TestScu::FindAnswer answer = findWithText(messageGuardLargeText, answered);
        trickling = false;
        trickle.join();
        ASSERT_TRUE(answered.good()) << answered.text();
        EXPECT_EQ(answer.status, 0x0000);
        // Its end came before the fifth had its place.
        const auto ended = std::count_if(tricklers.begin(), tricklers.end(),
                                         [](const auto& socket) { return connectionEnd(*socket, 100) != ETIMEDOUT; });
        EXPECT_EQ(ended, 1);
        tricklers.clear();
        ASSERT_TRUE(placesHeldWithin(0));
    }
}

// Four large identifiers that stall after 300 KiB hold every place; a C-STORE whose parse passes
// 256 KiB (a CT referencing 2,000 images) waits for one: its wait gives a stalled holder up as soon
// as it falls behind, with a line naming it, and the object is stored in seconds rather than
// refused once the wait's minute has passed.
TEST_F(MessageGuardTest, AStoreBesideStalledLargeIdentifiersTakesThePlaceOfOne)
{
    constexpr int references = 2000;
    LogCapture log(QStringLiteral("WARN"));
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    for (int i = 0; i < Dicom::MessageGuard::largePlaces; ++i) {
        stalled.push_back(largeIdentifierHeldBack());
        ASSERT_TRUE(stalled.back());
    }
    ASSERT_TRUE(placesHeldWithin(LargeDataSetPlaces::processPlaces));
    const std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    for (int i = 0; i < references; ++i) {
        DcmItem* item = nullptr;
        ASSERT_TRUE(ct->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2).good());
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, QStringLiteral("2.25.%1").arg(i).toLatin1().constData());
    }
    const QString file = dir.filePath(QStringLiteral("referencing.dcm"));
    ASSERT_TRUE(TestDatasets::save(*ct, file));
    const ToolResult sent = runTool(QStringLiteral("storescu"),
                                    {QStringLiteral("-aet"), messageGuardPeerTitle, QStringLiteral("-aec"),
                                     messageGuardOwnTitle, QStringLiteral("127.0.0.1"), QString::number(port), file});
    EXPECT_EQ(sent.exitCode, 0) << sent.output.toStdString();
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 1) << sent.output.toStdString();
    EXPECT_TRUE(log.waitFor(QStringLiteral("association aborted: it held a place of large data sets while sending")));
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
        ASSERT_TRUE(socket->waitForBytesWritten(10000));
    ASSERT_TRUE(placesHeldWithin(1));
    // Answered: the place is given back with the final response.
    ASSERT_TRUE(placesHeldWithin(0));
    QElapsedTimer waited;
    waited.start();
    while (residentBytes() - before > keptAtMost && !waited.hasExpired(10000))
        QThread::msleep(50);
    EXPECT_LE(residentBytes() - before, keptAtMost);
}

namespace {

// A guard over one end of a socket pair that has received the start of a C-FIND whose identifier
// is past the large data set's size, so that it needs a place.
class GuardedConnection {
public:
    explicit GuardedConnection(int readTimeoutSeconds = 10)
    {
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        m_ends[0] = ends[0];
        m_ends[1] = ends[1];
        setReadTimeout(ends[0], readTimeoutSeconds);
        guard = std::make_unique<Dicom::MessageGuard>(ends[0]);
        const QByteArray accept = associateAccept("1.2.840.10008.1.2");
        guard->sent(accept.constData(), size_t(accept.size()));
    }
    ~GuardedConnection()
    {
        guard.reset();
        ::close(m_ends[0]);
        ::close(m_ends[1]);
    }

    bool sendLargeIdentifier()
    {
        const qsizetype size = qsizetype(Dicom::MessageGuard::largeDataSetBytes) + 1024;
        const QByteArray bytes
            = command(commandSet(0x0020)) + data(implicitElement(0x0010, 0x4000, QByteArray(size, 'x')));
        return guard->received(bytes.constData(), size_t(bytes.size()));
    }

    // The end the guard reads from.
    int socket() const { return m_ends[0]; }

    std::unique_ptr<Dicom::MessageGuard> guard;

private:
    int m_ends[2] = {-1, -1};
};

}  // namespace

// Large data sets are held four at once: a fifth waits for a place, gets the one given up, and is
// refused when none is given up within its read time-out, or as soon as its reading is shut down
// (as a stop does).
TEST(MessageGuardPlaces, AFifthLargeDataSetWaitsForAPlace)
{
    constexpr int stoppedReadTimeoutSeconds = 120;
    std::vector<std::unique_ptr<GuardedConnection>> holders;
    for (int i = 0; i < Dicom::MessageGuard::largePlaces; ++i) {
        holders.push_back(std::make_unique<GuardedConnection>());
        ASSERT_TRUE(holders.back()->sendLargeIdentifier());
    }
    GuardedConnection refused(1);
    EXPECT_FALSE(refused.sendLargeIdentifier());

    // Its read time-out is far beyond what a starved machine takes to see the shutdown: a wait that
    // ignored the shutdown would last all of it.
    GuardedConnection stopped(stoppedReadTimeoutSeconds);
    std::thread stop([&stopped] {
        QThread::msleep(200);
        ::shutdown(stopped.socket(), SHUT_RD);
    });
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(stopped.sendLargeIdentifier());
    EXPECT_LT(waited.elapsed(), stoppedReadTimeoutSeconds * 1000 / 2)
        << "its read time-out is " << stoppedReadTimeoutSeconds << " s";
    stop.join();

    GuardedConnection waiting(stoppedReadTimeoutSeconds);
    std::thread giveUp([&holders] {
        QThread::msleep(200);
        holders.front().reset();
    });
    EXPECT_TRUE(waiting.sendLargeIdentifier());
    giveUp.join();
}
