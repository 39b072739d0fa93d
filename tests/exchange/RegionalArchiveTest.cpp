/*
 * Tests how our store service works together with a regional archive that holds partly the same
 * objects. SetUp starts dcmqrscp as that archive, points the settings at it, starts our service
 * and fills both sides over the network. The tests then act as a client of our service alone,
 * through findscu, movescu and getscu, and check the answers, the files delivered and what remains
 * in our storage. One test replaces the archive with a server that stays silent.
 */
#include "DcmqrscpPeer.h"

#include "dimse/DcmtkTool.h"
#include "dimse/FindscuRun.h"
#include "dimse/RetrieveArchive.h"
#include "dimse/StoreServiceSetup.h"
#include "dimse/StorescpPeer.h"

#include "support/StoredPeers.h"
#include "dicom/records/AETitle.h"
#include "dimse/AETitlesCache.h"
#include "exchange/RegionalArchiveClient.h"
#include "settings/RegionalArchiveSettings.h"
#include "support/FreePort.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const QString regionalArchiveTestOwnTitle = QStringLiteral("PACS_LOCAL");
const QString clientTitle = QStringLiteral("CLIENT");
const QString regionalArchiveTestUpstreamTitle = QStringLiteral("UPSTREAM");
const QString destinationTitle = QStringLiteral("DEST");
// Short, so that a silent archive shows within the test's patience.
constexpr int regionalTimeoutMs = 2000;

using RetrieveArchive::Placed;

// Held here: study 2.1 (series 2.1.1, two objects) and study 2.2.
const std::vector<Placed>& localObjects()
{
    // Built on the first call and kept for the rest of the run, so the reference handed out stays
    // valid.
    static const std::vector<Placed> objects{
        {"P1", "2.1", "2.1.1", UID_CTImageStorage, "CT", "2.1.1.1"},
        {"P1", "2.1", "2.1.1", UID_CTImageStorage, "CT", "2.1.1.2"},
        {"P1", "2.2", "2.2.1", UID_CTImageStorage, "CT", "2.2.1.1"},
    };
    return objects;
}

// Held upstream: one object that we hold too, a series of study 2.1 that we lack and study 2.3.
const std::vector<Placed>& upstreamObjects()
{
    static const std::vector<Placed> objects{
        {"P1", "2.1", "2.1.1", UID_CTImageStorage, "CT", "2.1.1.1"},
        {"P1", "2.1", "2.1.2", UID_MRImageStorage, "MR", "2.1.2.1"},
        {"P2", "2.3", "2.3.1", UID_CTImageStorage, "CT", "2.3.1.1"},
    };
    return objects;
}

// For comparisons in which order does not matter. Duplicates collapse here, so a caller that cares
// about them has to check the count as well.
QSet<QString> setOf(const QStringList& values)
{
    return QSet<QString>(values.begin(), values.end());
}

// The store service on a test database of either server, with the regional archive (extended
// search on) played by dcmqrscp, which knows our store service as its move destination.
class RegionalArchiveTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The order matters. Our port is picked first because dcmqrscp reads its move destination from
    // its configuration at the start, and the settings need the port that dcmqrscp got. Objects
    // can be stored only once both servers listen. The helpers are wrapped in
    // ASSERT_NO_FATAL_FAILURE because a failed ASSERT inside them leaves only the helper, not
    // SetUp.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam(), 20);
        ASSERT_NO_FATAL_FAILURE(prepareStoreService(*db, regionalArchiveTestOwnTitle, temporaryFolder(), storageRoot(),
                                                    clientTitle, AERights::Find | AERights::Get | AERights::Store));
        port = freeTcpPort();
        upstream = std::make_unique<DcmqrscpPeer>(regionalArchiveTestUpstreamTitle,
                                                  DcmqrscpPeer::Destination{regionalArchiveTestOwnTitle, port});
        ASSERT_TRUE(upstream->listening());
        ASSERT_NO_FATAL_FAILURE(pointRegionalArchiveAt(upstream->port()));
        peers.reload();
        service = std::make_unique<RunningStoreService>(port, peers, RegionalArchiveClient::calls(retrieved));
        ASSERT_TRUE(service->listening());
        ASSERT_NO_FATAL_FAILURE(RetrieveArchive::store(localObjects(), dir.filePath(QStringLiteral("local")),
                                                       clientTitle, regionalArchiveTestOwnTitle, port));
        // Goes straight to dcmqrscp and not through our service, so these objects are unknown to
        // our index unless we hold them too.
        ASSERT_NO_FATAL_FAILURE(RetrieveArchive::store(upstreamObjects(), dir.filePath(QStringLiteral("upstream")),
                                                       clientTitle, regionalArchiveTestUpstreamTitle,
                                                       upstream->port()));
    }

    // Changes the settings instance that the whole process shares. The silent archive test calls
    // it again while the service is running, to turn the service to another port.
    static void pointRegionalArchiveAt(quint16 regionalPort)
    {
        RegionalArchiveSettings* regional = RegionalArchiveSettings::instance();
        ASSERT_TRUE(regional->setAeTitle(regionalArchiveTestUpstreamTitle));
        ASSERT_TRUE(regional->setAddress(QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(regional->setPort(regionalPort));
        ASSERT_TRUE(regional->setDcmConnectionTimeout(regionalTimeoutMs));
        ASSERT_TRUE(regional->setEnabled(true));
        ASSERT_TRUE(regional->setExtendedSearchEnabled(true));
    }

    QString temporaryFolder() const { return dir.filePath(QStringLiteral("tmp")); }
    QString storageRoot() const { return dir.filePath(QStringLiteral("store")); }

    // Starts a receiver for C-MOVE, stores its title and port as a peer and reloads the cache, so
    // that the service already running can resolve the title. The caller has to hold on to the
    // returned peer for as long as objects may arrive. It uses EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    std::unique_ptr<StorescpPeer> startDestination()
    {
        auto peer = std::make_unique<StorescpPeer>(destinationTitle);
        EXPECT_TRUE(peer->listening());
        const DbResult<int> id
            = storePeer(AETitle(-1, destinationTitle, QStringLiteral("127.0.0.1"), peer->port(), false, 0,
                                static_cast<int>(AETitleType::Dicom), QString(), QString(), QString()));
        EXPECT_TRUE(id);
        peers.reload();
        return peer;
    }

    // Neither a stored file, an index row nor a temporary file of the object is left here.
    void expectNothingKeptOf(const QString& sopInstanceUid) const
    {
        SCOPED_TRACE(sopInstanceUid.toStdString());
        EXPECT_TRUE(RetrieveArchive::storedPath(storageRoot(), sopInstanceUid).isEmpty());
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = ?"),
                             {sopInstanceUid})
                      .toInt(),
                  0);
        // This check is not tied to the UID: the work folder must hold no files at all.
        EXPECT_EQ(QDir(temporaryFolder() + QLatin1Char('/') + ServicesSettings::workFolderName).entryList(QDir::Files),
                  QStringList());
    }

    // Asks our service, not the archive, so what comes back from upstream has passed through it.
    FindAnswer find(const QStringList& keys) const
    {
        return runFindscu(clientTitle, regionalArchiveTestOwnTitle, port, {QStringLiteral("-S")}, keys);
    }

    // Members are destroyed in reverse order, so the service goes first, while the cache, the
    // archive, the database and the folder declared before it still exist.
    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<DcmqrscpPeer> upstream;
    AETitlesCache peers;
    RegionalArchiveRetrievedObjects retrieved;
    std::unique_ptr<RunningStoreService> service;
    quint16 port = 0;
};

// The UIDs of the responses, in order.
QStringList answeredUids(const FindAnswer& answer, const DcmTagKey& tag)
{
    QStringList uids;
    for (size_t i = 0; i < answer.responses.size(); ++i)
        uids << answer.value(i, tag);
    return uids;
}

}  // namespace

TEST_P(RegionalArchiveTest, FindAnswersLocalMatchesFirstThenThoseOnlyUpstreamEachOnce)
{
    const struct {
        QStringList keys;
        DcmTagKey uidTag;
        QStringList local;
        QStringList upstreamOnly;
    } cases[] = {
        {{QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID"),
          QStringLiteral("NumberOfStudyRelatedInstances")},
         DCM_StudyInstanceUID,
         {QStringLiteral("2.1"), QStringLiteral("2.2")},
         {QStringLiteral("2.3")}},
        {{QStringLiteral("QueryRetrieveLevel=SERIES"), QStringLiteral("StudyInstanceUID=2.1"),
          QStringLiteral("SeriesInstanceUID")},
         DCM_SeriesInstanceUID,
         {QStringLiteral("2.1.1")},
         {QStringLiteral("2.1.2")}},
        {{QStringLiteral("QueryRetrieveLevel=IMAGE"), QStringLiteral("StudyInstanceUID=2.1"),
          QStringLiteral("SeriesInstanceUID=2.1.1"), QStringLiteral("SOPInstanceUID")},
         DCM_SOPInstanceUID,
         {QStringLiteral("2.1.1.1"), QStringLiteral("2.1.1.2")},
         {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.keys.join(QLatin1Char(' ')).toStdString());
        const FindAnswer answer = find(testCase.keys);
        ASSERT_TRUE(answer.finalStatusIs("Success")) << answer.tool.output.toStdString();
        const QStringList uids = answeredUids(answer, testCase.uidTag);
        // Catches duplicates that the set comparisons below would hide: with study 2.1 answered
        // twice there would be four responses instead of 2 + 1 = 3. It is an ASSERT because the
        // split below relies on the count.
        ASSERT_EQ(uids.size(), testCase.local.size() + testCase.upstreamOnly.size())
            << uids.join(QLatin1Char(' ')).toStdString();
        // The first local.size() responses must be ours and the rest the archive's. Within each
        // part the order is free.
        EXPECT_EQ(setOf(uids.mid(0, testCase.local.size())), setOf(testCase.local));
        EXPECT_EQ(setOf(uids.mid(testCase.local.size())), setOf(testCase.upstreamOnly));
    }
}

TEST_P(RegionalArchiveTest, StudyHeldBothHereAndUpstreamKeepsItsLargerCount)
{
    // Upstream holds one object of study 2.1, we hold two.
    const FindAnswer answer = find({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID=2.1"),
                                    QStringLiteral("NumberOfStudyRelatedInstances")});
    ASSERT_TRUE(answer.finalStatusIs("Success")) << answer.tool.output.toStdString();
    ASSERT_EQ(answer.responses.size(), 1u);
    // The expected 2 is the larger of the two counts. It is neither the archive's 1 nor the sum 3,
    // and it does not count the distinct objects of both sides, which would also be 3.
    EXPECT_EQ(answer.value(0, DCM_NumberOfStudyRelatedInstances), QStringLiteral("2"));
}

TEST_P(RegionalArchiveTest, RetrievalOfObjectsHeldUpstreamRelaysThemWithoutKeepingThem)
{
    const auto destination = startDestination();
    const struct {
        const char* tool;
        const char* studyUid;
        QStringList delivered;
        QStringList upstreamOnly;
    } cases[] = {
        {"movescu", "2.3", {QStringLiteral("CT.2.3.1.1")}, {QStringLiteral("2.3.1.1")}},
        // The object held on both sides goes once, from our own file.
        {"movescu",
         "2.1",
         {QStringLiteral("CT.2.1.1.1"), QStringLiteral("CT.2.1.1.2"), QStringLiteral("MR.2.1.2.1")},
         {QStringLiteral("2.1.2.1")}},
        {"getscu", "2.3", {QStringLiteral("CT.2.3.1.1")}, {QStringLiteral("2.3.1.1")}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.tool) + " " + testCase.studyUid);
        // The cases share one destination, so without this the file of study 2.3 from the first
        // case would turn up in the second.
        destination->forgetReceived();
        QTemporaryDir received;
        ASSERT_TRUE(received.isValid());
        const bool moving = QLatin1String(testCase.tool) == QLatin1String("movescu");
        QStringList arguments{QStringLiteral("-S"), QStringLiteral("-aet"), clientTitle, QStringLiteral("-aec"),
                              regionalArchiveTestOwnTitle};
        // A C-MOVE names the destination that gets the objects, while a C-GET brings them back to
        // the tool, which writes them into the case's own folder.
        arguments << (moving ? QStringList{QStringLiteral("-aem"), destinationTitle}
                             : QStringList{QStringLiteral("-od"), received.path()});
        arguments << QStringLiteral("-k") << QStringLiteral("QueryRetrieveLevel=STUDY") << QStringLiteral("-k")
                  << QStringLiteral("StudyInstanceUID=%1").arg(QLatin1String(testCase.studyUid))
                  << QStringLiteral("127.0.0.1") << QString::number(port);
        const ToolResult result = runTool(QString::fromLatin1(testCase.tool), arguments);
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();

        const QStringList files
            = moving ? destination->receivedFiles() : QDir(received.path()).entryList(QDir::Files, QDir::Name);
        // The archive's log is fetched only if the comparison fails, as gtest does not evaluate
        // the streamed message otherwise.
        EXPECT_EQ(files, testCase.delivered) << upstream->log().toStdString();
        for (const QString& uid : testCase.upstreamOnly)
            expectNothingKeptOf(uid);
    }
}

TEST_P(RegionalArchiveTest, SilentArchiveFailsWithinItsTimeOut)
{
    // Takes the connection and never answers the association request.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // The archive from SetUp is still running, but the service is now directed to the silent
    // server.
    ASSERT_NO_FATAL_FAILURE(pointRegionalArchiveAt(silent.serverPort()));
    const auto destination = startDestination();
    // The association request and at most one more wait of the time-out, with room for a slow machine.
    constexpr qint64 bound = 2 * regionalTimeoutMs + 8000;

    QElapsedTimer clock;
    clock.start();
    // Study 2.3 exists only upstream, so the move cannot be met from our own files and depends on
    // the archive.
    const ToolResult moved
        = runTool(QStringLiteral("movescu"),
                  {QStringLiteral("-d"), QStringLiteral("-S"), QStringLiteral("-aet"), clientTitle,
                   QStringLiteral("-aec"), regionalArchiveTestOwnTitle, QStringLiteral("-aem"), destinationTitle,
                   QStringLiteral("-k"), QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("-k"),
                   QStringLiteral("StudyInstanceUID=2.3"), QStringLiteral("127.0.0.1"), QString::number(port)});
    EXPECT_LT(clock.elapsed(), bound);
    // Only the end of the tool is checked, not its exit code, because the move is meant to fail.
    ASSERT_TRUE(moved.finished) << moved.output.toStdString();
    const QVector<quint16> statuses = responseStatuses(moved);
    ASSERT_FALSE(statuses.isEmpty()) << moved.output.toStdString();
    // The last status is the one that closes the move; earlier ones may be pending responses. A
    // failure status shows that the client is told of the trouble instead of getting an empty
    // success.
    EXPECT_EQ(statuses.last(), 0xC000);
    EXPECT_TRUE(destination->receivedFiles().isEmpty());

    // The local answer stands.
    clock.restart();
    const FindAnswer found = find({QStringLiteral("QueryRetrieveLevel=STUDY"), QStringLiteral("StudyInstanceUID")});
    EXPECT_LT(clock.elapsed(), bound);
    ASSERT_TRUE(found.finalStatusIs("Success")) << found.tool.output.toStdString();
    // An unreachable archive must not spoil a search: it ends in success with our two studies, and
    // 2.3 is missing because only the archive could have supplied it.
    EXPECT_EQ(setOf(answeredUids(found, DCM_StudyInstanceUID)), setOf({QStringLiteral("2.1"), QStringLiteral("2.2")}));
}

// Tests written with TEST_P run only once they are instantiated. Each dialect reaches SetUp
// through GetParam, which picks the database server.
INSTANTIATE_FOR_BOTH_DIALECTS(RegionalArchiveTest);
