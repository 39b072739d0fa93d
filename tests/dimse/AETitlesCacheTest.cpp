#include "db/AETitleDAO.h"
#include "db/SqlConnection.h"
#include "support/StoredPeers.h"
#include "dimse/AETitlesCache.h"
#include "dimse/KnownPeers.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

namespace {

class AETitlesCacheTest : public testing::Test {
protected:
    int add(const QString& title, const QString& address, AETitleType type = AETitleType::Dicom, int rights = 1)
    {
        const DbResult<int> id = storePeer(
            AETitle(-1, title, address, 104, false, rights, static_cast<int>(type), QString(), QString(), QString()));
        EXPECT_TRUE(id);
        return id.valueOr(0);
    }

    AETitlesCache& cache() { return m_cache; }

    TestDatabase m_db{SqlDialect::Postgres};
    AETitlesCache m_cache;
};

}  // namespace

TEST_F(AETitlesCacheTest, PeerNamedByHostIsRecognisedOnceItsAddressIsResolved)
{
    add(QStringLiteral("WORKSTATION"), QStringLiteral("localhost"));
    cache().reload();
    EXPECT_FALSE(cache().findByTitleAndAddress(QStringLiteral("WORKSTATION"), QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(cache().findByTitleAndAddress(QStringLiteral("WORKSTATION"), QStringLiteral("localhost")))
        << "until the answer arrives the peer matches by its address text";
    EXPECT_TRUE(waitUntil(
        [this] { return cache().findByTitleAndAddress(QStringLiteral("WORKSTATION"), QStringLiteral("127.0.0.1")); }));
}

TEST_F(AETitlesCacheTest, FindsDicomPeersByTitleAndAddressAndWebClientsApart)
{
    const int first = add(QStringLiteral("CT"), QStringLiteral("10.0.0.5"));
    const int second = add(QStringLiteral("CT"), QStringLiteral("10.0.0.6"));
    const int web = add(QStringLiteral("VIEWER"), QStringLiteral("10.0.0.7"), AETitleType::Wado);
    cache().reload();

    EXPECT_EQ(cache().findByTitleAndAddress(QStringLiteral("CT"), QStringLiteral("10.0.0.5"))->id, first);
    EXPECT_EQ(cache().findByTitleAndAddress(QStringLiteral("CT"), QStringLiteral("10.0.0.6"))->id, second);
    EXPECT_FALSE(cache().findByTitleAndAddress(QStringLiteral("ct"), QStringLiteral("10.0.0.5")));
    EXPECT_EQ(cache().findByTitle(QStringLiteral("CT"))->id, first);

    EXPECT_FALSE(cache().findByTitle(QStringLiteral("VIEWER")));
    EXPECT_FALSE(cache().findByTitleAndAddress(QStringLiteral("VIEWER"), QStringLiteral("10.0.0.7")));
    const auto client = cache().findWebClient(
        [](const QSharedPointer<AETitle>& title) { return title->address == QStringLiteral("10.0.0.7"); });
    ASSERT_TRUE(client);
    EXPECT_EQ(client->id, web);
    EXPECT_EQ(cache().aeTitleById(web)->title, QStringLiteral("VIEWER"));
    EXPECT_FALSE(cache().aeTitleById(web + 100));

    const auto all = cache().allTitles();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.last()->id, web);
}

TEST_F(AETitlesCacheTest, RecordHandedOutBeforeAReloadStaysAsItWas)
{
    const int id = add(QStringLiteral("CT"), QStringLiteral("10.0.0.5"));
    cache().reload();
    const QSharedPointer<AETitle> kept = cache().findByTitle(QStringLiteral("CT"));
    ASSERT_TRUE(kept);

    AETitle removed;
    removed.id = id;
    SqlConnection connection;
    ASSERT_TRUE(AETitleDAO::remove(connection, removed));
    cache().reload();
    EXPECT_FALSE(cache().findByTitle(QStringLiteral("CT")));
    EXPECT_EQ(kept->title, QStringLiteral("CT"));
    EXPECT_EQ(kept->address, QStringLiteral("10.0.0.5"));
}

TEST_F(AETitlesCacheTest, DatabaseFailureLeavesTheListsEmpty)
{
    add(QStringLiteral("CT"), QStringLiteral("10.0.0.5"));
    cache().reload();
    ASSERT_TRUE(cache().findByTitle(QStringLiteral("CT")));
    const LogCapture log;
    m_db.exec(QStringLiteral("DROP TABLE AE_TITLES"));
    cache().reload();
    EXPECT_FALSE(cache().findByTitle(QStringLiteral("CT")));
    EXPECT_EQ(log.count(QStringLiteral("[ERROR] DICOMCore Module: AETitlesCache: Can't get AE Titles from database.")),
              2);
}

TEST(KnownPeers, CallingPeerIsTheUpstreamArchiveTheImportToolOrAKnownPeer)
{
    const AETitle regional(-1, QStringLiteral("UPSTREAM"), QStringLiteral("10.0.0.1"), 3000, false, 7, 1, QString(),
                           QString(), QString());
    const AETitlesCache noPeers;
    const auto upstream
        = KnownPeers::findCallingPeer(QStringLiteral("UPSTREAM"), QStringLiteral("10.0.0.1"), regional, noPeers);
    ASSERT_TRUE(upstream);
    EXPECT_TRUE(KnownPeers::isRegional(*upstream, regional));
    EXPECT_FALSE(
        KnownPeers::findCallingPeer(QStringLiteral("UPSTREAM"), QStringLiteral("10.0.0.2"), regional, noPeers));

    // The import tool's title is only believed from this machine.
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        const auto importer
            = KnownPeers::findCallingPeer(QStringLiteral("dcm_import"), QLatin1String(address), regional, noPeers);
        ASSERT_TRUE(importer) << address;
        EXPECT_EQ(importer->rights, AERights::Store);
        EXPECT_FALSE(KnownPeers::isRegional(*importer, regional));
    }
    EXPECT_FALSE(
        KnownPeers::findCallingPeer(QStringLiteral("dcm_import"), QStringLiteral("10.0.0.9"), regional, noPeers));
}
