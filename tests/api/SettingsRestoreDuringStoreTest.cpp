/*
 * Runs settings restores against a store in progress and checks that neither disturbs the other.
 * One thread sends two backups in turn to the administration service while storescu sends its
 * objects to the store service, and both services are built on the same peer cache. Once both
 * sides have ended, the test compares the sender's statuses, the rows in the database and the
 * outcome of the restores.
 */
#include "AdminServer.h"
#include "dimse/DcmtkTool.h"
#include "dimse/StoreServiceSetup.h"

#include "dicom/records/AETitle.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/EventsSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/SettingsRegistry.h"
#include "support/FreePort.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const QString settingsRestoreDuringStoreTestOwnTitle = QStringLiteral("PACS_TEST");
const QString settingsRestoreDuringStoreTestSenderTitle = QStringLiteral("SENDER");
// Serves as the number of files sent, of success statuses expected and of rows expected at the
// end.
constexpr int objectCount = 120;

// The store service and the administration service on one test database, while an administrator
// restores settings backups over and over.
class SettingsRestoreDuringStoreTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The order matters: settings and peers are loaded after the store service is prepared, and
    // the HTTP port is set before AdminServer is built, as its constructor takes no port.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_NO_FATAL_FAILURE(prepareStoreService(
            m_db, settingsRestoreDuringStoreTestOwnTitle, m_dir.filePath(QStringLiteral("tmp")),
            m_dir.filePath(QStringLiteral("store")), settingsRestoreDuringStoreTestSenderTitle, AERights::Store));
        ASSERT_TRUE(loadAllSettingsNow());
        m_peers.reload();
        HttpServiceSettings& http = *HttpServiceSettings::instance();
        ASSERT_TRUE(http.set(HttpServiceSettings::httpPortKey, freeTcpPort(), false));
        ASSERT_TRUE(http.set(HttpServiceSettings::trustedProxiesKey, QStringLiteral("127.0.0.1"), false));
        m_admin = std::make_unique<AdminServer>(m_dir.path(), m_peers);
        ASSERT_TRUE(m_admin->isListening());
        m_address = freshClientAddress();
        // Captures what stands between "sid=" at the very start of the header and the first
        // semicolon: "sid=abc; Path=/" gives "abc". Without a match the cookie stays empty.
        static const QRegularExpression sid(QStringLiteral("^sid=([^;]+);"));
        const HttpAnswer login
            = m_admin->request(QStringLiteral("POST"), QStringLiteral("/v2/login?login=admin&password=Kopel864%21"),
                               fromAddress(m_address));
        m_session
            = withCookie(QStringLiteral("sid=") + sid.match(login.header(QStringLiteral("set-cookie"))).captured(1));
        m_storePort = freeTcpPort();
        m_store = std::make_unique<RunningStoreService>(m_storePort, m_peers);
        ASSERT_TRUE(m_store->listening());
    }

    // Runs on the restoring thread too. It only reads the address and session, which stay
    // unchanged after SetUp.
    HttpAnswer admin(const QString& method, const QStringList& more) const
    {
        return m_admin->request(method, QStringLiteral("/v2/settings"), fromAddress(m_address) + m_session + more);
    }

    // All objects share one study and series and differ in their own UID, 1.2.9.1.1.1 to
    // 1.2.9.1.1.120, so each must give a row of its own.
    QStringList writeObjects() const
    {
        QStringList paths;
        for (int n = 1; n <= objectCount; ++n) {
            const QByteArray uid = "1.2.9.1.1." + QByteArray::number(n);
            const auto dataset = TestDatasets::image({UID_CTImageStorage, "CT"}, uid.constData());
            dataset->putAndInsertString(DCM_PatientID, "P9");
            dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.9");
            dataset->putAndInsertString(DCM_SeriesInstanceUID, "1.2.9.1");
            const QString path = m_dir.filePath(QString::fromLatin1(uid) + QStringLiteral(".dcm"));
            EXPECT_TRUE(TestDatasets::save(*dataset, path));
            paths << path;
        }
        return paths;
    }

    // Members are destroyed from the last to the first, so both services go before the peer cache,
    // the folder and the database they work on.
    TestDatabase m_db{GetParam(), 20};
    QTemporaryDir m_dir;
    AETitlesCache m_peers;
    std::unique_ptr<AdminServer> m_admin;
    std::unique_ptr<RunningStoreService> m_store;
    QString m_address;
    QStringList m_session;
    quint16 m_storePort = 0;
};

TEST_P(SettingsRestoreDuringStoreTest, RestoresNeitherStopNorBreakTheStore)
{
    const HttpAnswer exported = admin(QStringLiteral("GET"), {"-H", "Accept: application/json"});
    ASSERT_EQ(exported.status, 200);
    const QJsonObject first = QJsonDocument::fromJson(exported.body).object();
    // The second backup differs from the export in two values, so alternating the two keeps
    // changing settings instead of writing the same ones again.
    QJsonObject second = first;
    second.insert(ArchivingAndStorageSettings::workerDelayKey, 4321);
    second.insert(EventsSettings::eventLifetimeKey, 77);
    const QString backups[]
        = {QString::fromUtf8(QJsonDocument(second).toJson()), QString::fromUtf8(QJsonDocument(first).toJson())};
    const QStringList objects = writeObjects();

    std::atomic<bool> storeDone{false};
    std::atomic<int> restores{0};
    std::atomic<int> failedRestores{0};
    // The thread uses the locals by reference and must be joined before the test returns, as
    // destroying a running std::thread ends the program. That is why no ASSERT stands between here
    // and the join.
    std::thread restorer([&] {
        // At least two restores, the rest while objects arrive.
        while (!storeDone.load() || restores.load() < 2) {
            // The count picks the backup: 0 takes the changed one, 1 the exported one, 2 the
            // changed one again.
            const QString& body = backups[restores.load() % 2];
            const HttpAnswer answer
                = admin(QStringLiteral("PUT"), {"-H", "Content-Type: application/json", "--data-binary", body});
            if (answer.status != 200)
                ++failedRestores;
            ++restores;
        }
    });
    const ToolResult stored
        = runTool(QStringLiteral("storescu"),
                  QStringList{"-d", "-aet", settingsRestoreDuringStoreTestSenderTitle, "-aec",
                              settingsRestoreDuringStoreTestOwnTitle, "127.0.0.1", QString::number(m_storePort)}
                      + objects);
    // Set however storescu ended, or the loop above would never stop and the join would hang.
    storeDone.store(true);
    restorer.join();

    ASSERT_TRUE(stored.finished) << stored.output.toStdString();
    EXPECT_EQ(stored.exitCode, 0) << stored.output.toStdString();
    // One status for each object, all 0x0000, the DICOM code for success. A single refused object
    // fails this even if the tool exits with 0.
    EXPECT_EQ(responseStatuses(stored), QVector<quint16>(objectCount, 0x0000));
    EXPECT_EQ(m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")).toInt(), objectCount);
    EXPECT_EQ(failedRestores.load(), 0);
    EXPECT_GE(restores.load(), 2);
}

INSTANTIATE_FOR_BOTH_DIALECTS(SettingsRestoreDuringStoreTest);

}  // namespace
