/*
 * Checks the settings of the upstream archive against a test database in each SQL dialect. The
 * settings object is one process-wide instance, so SetUp builds a database first and then reloads
 * the instance from it, which replaces what an earlier case left behind. Cases change values
 * through the setters, or write rows straight into SETTINGS and reload, and then compare the
 * getters with the peer record built from the same values. Certificate cases also use a temporary
 * folder that is registered as the certificates folder.
 */
#include "settings/CertSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

class RegionalArchiveSettingsTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The order matters: the database must exist before the two groups load from it, and the
    // certificates folder must be set before a case calls setCert, which accepts only paths inside
    // that folder.
    void SetUp() override
    {
        m_db = std::make_unique<TestDatabase>(GetParam());
        m_regional = RegionalArchiveSettings::instance();
        ASSERT_TRUE(m_regional->loadSettings());
        ASSERT_TRUE(CertSettings::instance()->loadSettings());
        ASSERT_TRUE(CertSettings::instance()->setCertsPath(m_certs.path()));
    }
    // A failed ASSERT leaves only this helper, not the calling test. The destructor of QFile
    // closes the file and so flushes the bytes before the caller reads them, and opening with
    // WriteOnly truncates, so a second call replaces the content.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    std::unique_ptr<TestDatabase> m_db;
    // Not owned: the instance outlives the fixture and is shared by all cases.
    RegionalArchiveSettings* m_regional = nullptr;
    QTemporaryDir m_certs;
};

TEST_P(RegionalArchiveSettingsTest, PeerRecordDescribesTheUpstreamArchive)
{
    AETitle peer = m_regional->peerRecord();
    EXPECT_EQ(peer.title, QStringLiteral("AE_DEFAULT"));
    EXPECT_EQ(peer.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(peer.port, 3000);
    EXPECT_FALSE(peer.useTlsPort);
    EXPECT_EQ(peer.id, -1);
    // 7 sets the three lowest bits (1 + 2 + 4). The last check of this test asserts that the Mwl
    // bit is not among them.
    EXPECT_EQ(peer.rights, 7);
    EXPECT_EQ(peer.type, 1);
    EXPECT_TRUE(peer.certFile.isEmpty());
    EXPECT_TRUE(peer.certificate.isEmpty());

    ASSERT_TRUE(m_regional->setAeTitle(QStringLiteral("UPSTREAM")));
    ASSERT_TRUE(m_regional->setPort(11112));
    ASSERT_TRUE(m_regional->setUseTls(true));
    // The record is asked for again because peer is a local value that the setters do not update.
    peer = m_regional->peerRecord();
    EXPECT_EQ(peer.title, QStringLiteral("UPSTREAM"));
    EXPECT_EQ(peer.port, 11112);
    EXPECT_TRUE(peer.useTlsPort);
    EXPECT_EQ(peer.rights & AERights::Mwl, 0);
}

// A TCP connect without a limit once hung a C-MOVE for minutes: a stored 0 (from an older backup
// or configuration file) counts as the default.
TEST_P(RegionalArchiveSettingsTest, ATcpConnectionTimeoutOfZeroCountsAsTheDefault)
{
    // The setter reports success for 0 and -1 as well, but 10000 is read back for both. The 1 is
    // the boundary: the smallest value here that comes back unchanged.
    const struct {
        int stored;
        int effective;
    } cases[] = {{0, 10000}, {-1, 10000}, {1, 1}, {2500, 2500}};
    for (const auto& c : cases) {
        ASSERT_TRUE(m_regional->setTcpConnectionTimeout(c.stored));
        EXPECT_EQ(m_regional->tcpConnectionTimeout(), c.effective) << c.stored;
    }
}

// Association tasks ask for the record all the time; one of them must never keep a record built
// from the values a change has just replaced.
TEST_P(RegionalArchiveSettingsTest, PeerRecordFollowsEveryChangeWhileOtherThreadsReadIt)
{
    // The readers capture this flag by reference, so it is declared before them and they are
    // joined before it goes out of scope.
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 4; ++reader) {
        readers.emplace_back([this, &stop] {
            while (!stop.load())
                m_regional->peerRecord();
        });
    }
    for (int port = 11000; port < 11040; ++port) {
        // EXPECT rather than ASSERT: a fatal failure would return from the test while the readers
        // are still joinable, and destroying a joinable std::thread ends the process.
        EXPECT_TRUE(m_regional->setPort(port));
        // Read straight after the change, while four threads may be building the record too. With
        // port 11005 just set, a record that still says 11004 fails here.
        EXPECT_EQ(m_regional->peerRecord().port, port);
    }
    // Has to come before the joins, as each reader loops until it sees the flag.
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
}

TEST_P(RegionalArchiveSettingsTest, AsItIsMeansEachObjectsOwnSyntax)
{
    const QString key = RegionalArchiveSettings::preferredTsKey;
    ASSERT_TRUE(m_regional->setPreferredTs(QStringLiteral("As it is")));
    // A NULL and an empty text both pass here, since toString() of a null value compares equal to
    // QString().
    EXPECT_EQ(m_db->scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {key}).toString(), QString());
    EXPECT_TRUE(m_regional->preferredTs().isEmpty());

    // Only the exact spelling "As it is" is turned into an empty syntax; "as it is" in lower case
    // comes back unchanged, like a real UID.
    const std::pair<QString, QString> stored[]
        = {{QStringLiteral("As it is"), QString()},
           {QStringLiteral("as it is"), QStringLiteral("as it is")},
           {QStringLiteral("1.2.840.10008.1.2.4.70"), QStringLiteral("1.2.840.10008.1.2.4.70")}};
    for (const auto& [text, expected] : stored) {
        // Written past the setter, so that the conversion of a value already in the table is
        // tested. The instance does not see the change until loadSettings runs.
        m_db->exec(QStringLiteral("UPDATE SETTINGS SET VALUE = ? WHERE PARAM = ?"), {text, key});
        ASSERT_TRUE(m_regional->loadSettings());
        EXPECT_EQ(m_regional->preferredTs(), expected) << text.toStdString();
        EXPECT_EQ(m_regional->peerRecord().preferredTransferSyntax, expected) << text.toStdString();
    }
}

TEST_P(RegionalArchiveSettingsTest, CertificateIsReadOnceAndRemovedOnlyInsideTheCertsFolder)
{
    LogCapture log;
    EXPECT_TRUE(m_regional->certificate().isEmpty());
    EXPECT_FALSE(m_regional->removeCertificate());
    // With no path configured, removal returns false but logs nothing about the certificate file:
    // an unset certificate is a normal state.
    EXPECT_FALSE(log.contains(QStringLiteral("regional cert file")));

    const QString path = m_certs.filePath(QStringLiteral("upstream.crt"));
    writeFile(path, "first");
    ASSERT_TRUE(m_regional->setCert(path));
    EXPECT_EQ(m_regional->certificate(), QByteArray("first"));
    writeFile(path, "second");
    // The file now holds "second", but the bytes from the first read are kept and the peer record
    // uses the same ones.
    EXPECT_EQ(m_regional->peerRecord().certificate, QByteArray("first"));

    EXPECT_TRUE(m_regional->removeCertificate());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(m_regional->cert().isEmpty());
}

TEST_P(RegionalArchiveSettingsTest, CertificateOutsideTheCertsFolderIsNeitherSetNorReadNorRemoved)
{
    LogCapture log;
    QTemporaryDir outside;
    const QString foreign = outside.filePath(QStringLiteral("foreign.crt"));
    writeFile(foreign, "x");
    // The link makes "escape/foreign.crt" start with the certificates folder as text while it
    // resolves to a file outside it. Comparing path prefixes alone would let it through; the ".."
    // path tests the same for a parent step.
    QFile::link(outside.path(), m_certs.filePath(QStringLiteral("escape")));
    for (const QString& path : {foreign, m_certs.filePath(QStringLiteral("../foreign.crt")),
                                m_certs.filePath(QStringLiteral("escape/foreign.crt"))}) {
        EXPECT_FALSE(m_regional->setCert(path)) << path.toStdString();
        EXPECT_TRUE(m_regional->cert().isEmpty());
    }

    // A path stored before the rule held is neither read nor deleted.
    const QString key = RegionalArchiveSettings::certKey;
    // Deleting before inserting leaves exactly one row for the key, whether or not one was there.
    // setCert cannot be used because it refuses this path.
    m_db->exec(QStringLiteral("DELETE FROM SETTINGS WHERE PARAM = ?"), {key});
    m_db->exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"), {key, foreign});
    ASSERT_TRUE(m_regional->loadSettings());
    // The stored path is still reported as it is; the rule applies where the file would be read or
    // deleted.
    EXPECT_EQ(m_regional->cert(), foreign);
    EXPECT_TRUE(m_regional->certificate().isEmpty());
    EXPECT_TRUE(m_regional->peerRecord().certificate.isEmpty());
    EXPECT_FALSE(m_regional->removeCertificate());
    EXPECT_TRUE(QFile::exists(foreign));
    EXPECT_TRUE(log.contains(QStringLiteral("Refusing to read regional cert file outside the certificates folder:")));
}

INSTANTIATE_FOR_BOTH_DIALECTS(RegionalArchiveSettingsTest);
