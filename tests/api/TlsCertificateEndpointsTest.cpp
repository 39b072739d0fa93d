#include "AdminTestSession.h"

#include "settings/CertSettings.h"
#include "settings/ServerState.h"
#include "settings/SettingsRegistry.h"
#include "support/SmallVolume.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

const QString tls = QStringLiteral("/v2/modules/dicom/tls/");
const QString tlsCertificateEndpointsTestOctets = QStringLiteral("application/octet-stream");
const QFile::Permissions othersThanOwner
    = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every byte value, so that nothing on the way may treat the file as text.
QByteArray binaryContent(char salt)
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(static_cast<char>(i ^ salt));
    return bytes;
}

// The certificates folder is a folder of the case's own.
class TlsCertificateEndpointsTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadAllSettingsNow());
        useCertsFolder(m_folder.path());
        m_session = std::make_unique<AdminTestSession>();
        ASSERT_TRUE(m_session->ready());
        reloadAllSettings(false);
    }

    static void useCertsFolder(const QString& folder) { ASSERT_TRUE(CertSettings::instance()->setCertsPath(folder)); }

    QString inFolder(const QString& name) const { return m_folder.filePath(name); }

    HttpAnswer upload(const QString& file, const QByteArray& bytes,
                      const QString& type = tlsCertificateEndpointsTestOctets) const
    {
        return m_session->sendBytes("PUT", tls + file, type, bytes);
    }

    TestDatabase m_db{GetParam()};
    QTemporaryDir m_folder;
    std::unique_ptr<AdminTestSession> m_session;
};

}  // namespace

TEST_P(TlsCertificateEndpointsTest, CertificatesRoundTripAndKeepTheirFormerContentAsBackup)
{
    const std::pair<const char*, const char*> certificates[]
        = {{"scp-public", "server_public.crt"}, {"scu-public", "client_public.crt"}};
    for (const auto& [route, name] : certificates) {
        const HttpAnswer first = upload(route, binaryContent(1));
        EXPECT_EQ(first.status, 204) << route;
        EXPECT_FALSE(QFile::exists(inFolder(name) + ".bak")) << route;
        ASSERT_EQ(upload(route, binaryContent(2)).status, 204) << route;
        EXPECT_EQ(readFile(inFolder(name) + ".bak"), binaryContent(1)) << route;

        const HttpAnswer download = m_session->ask("GET", tls + route);
        EXPECT_EQ(download.status, 200) << route;
        EXPECT_EQ(download.header("content-type"), tlsCertificateEndpointsTestOctets);
        EXPECT_EQ(download.header("content-disposition"), QStringLiteral("filename=\"%1\"").arg(name));
        EXPECT_EQ(download.body, binaryContent(2)) << route;
    }
    // The file is used from the next start; only the server state says so.
    EXPECT_TRUE(jsonOf(m_session->ask("GET", "/v2/system/status")).value("needRestart").toBool());
    EXPECT_FALSE(settingsChanged());

    ASSERT_TRUE(QDir(m_folder.path()).mkpath("CA"));
    EXPECT_EQ(upload("root", "ca bytes").status, 204);
    EXPECT_EQ(readFile(inFolder("CA/CA.crt")), QByteArray("ca bytes"));
    EXPECT_EQ(m_session->ask("GET", tls + "root").body, QByteArray("ca bytes"));
}

TEST_P(TlsCertificateEndpointsTest, PrivateKeysAreWrittenForTheOwnerOnlyAndNeverHandedOut)
{
    const std::pair<const char*, const char*> keys[]
        = {{"scp-private", "server_private.key"}, {"scu-private", "client_private.key"}};
    for (const auto& [route, name] : keys) {
        ASSERT_EQ(upload(route, "first key").status, 204) << route;
        ASSERT_EQ(upload(route, "second key").status, 204) << route;
        EXPECT_EQ(readFile(inFolder(name)), QByteArray("second key")) << route;
        EXPECT_EQ(readFile(inFolder(name) + ".bak"), QByteArray("first key")) << route;
        for (const QString& file : {inFolder(name), inFolder(name) + ".bak"})
            EXPECT_EQ(QFileInfo(file).permissions() & othersThanOwner, QFile::Permissions()) << file.toStdString();
        const HttpAnswer download = m_session->ask("GET", tls + route);
        EXPECT_EQ(download.status, 403) << route;
        EXPECT_FALSE(download.body.contains("key")) << route;
    }
}

TEST_P(TlsCertificateEndpointsTest, RefusedAndFailedUploadsLeaveTheFilesAsTheyWere)
{
    ASSERT_EQ(upload("scp-public", "kept").status, 204);
    m_session->state().setNeedRestart(false);
    EXPECT_EQ(upload("scp-public", "json", "application/json").status, 415);
    EXPECT_EQ(upload("scp-public", QByteArray()).status, 400);
    // No "CA" folder: the upload does not make it, and says so.
    const HttpAnswer noFolder = upload("root", "ca bytes");
    EXPECT_EQ(noFolder.status, 409);
    EXPECT_EQ(noFolder.body,
              QStringLiteral("The folder %1 does not exist").arg(QDir::toNativeSeparators(inFolder("CA"))).toUtf8());
    EXPECT_FALSE(QDir(inFolder("CA")).exists());

    // A file setting that leads out of the certificates folder is neither read nor written.
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("server_public.crt");
    m_db.exec(QStringLiteral("UPDATE SETTINGS SET VALUE = ? WHERE PARAM = ?"),
              {outside, CertSettings::scpPublicCertKey});
    ASSERT_TRUE(CertSettings::instance()->loadSettings());
    EXPECT_EQ(upload("scp-public", "elsewhere").status, 403);
    EXPECT_FALSE(QFile::exists(outside));
    EXPECT_EQ(m_session->ask("GET", tls + "scp-public").status, 403);

    EXPECT_EQ(readFile(inFolder("server_public.crt")), QByteArray("kept"));
    EXPECT_FALSE(m_session->state().needRestart());
}

// A file none has uploaded (no root certificate set, say) is the client's 404 with a reason, not a
// failure of the server.
TEST_P(TlsCertificateEndpointsTest, AFileNoneHasUploadedIsNotFoundWithItsReason)
{
    const std::pair<const char*, const char*> files[]
        = {{"root", "CA.crt"}, {"scp-public", "server_public.crt"}, {"scu-public", "client_public.crt"}};
    ASSERT_TRUE(QDir(m_folder.path()).mkpath("CA"));
    for (const auto& [route, name] : files) {
        const HttpAnswer missing = m_session->ask("GET", tls + route);
        EXPECT_EQ(missing.status, 404) << route;
        EXPECT_EQ(missing.body, QStringLiteral("No file %1 has been uploaded").arg(QLatin1String(name)).toUtf8())
            << route;
        ASSERT_EQ(upload(route, "bytes").status, 204) << route;
        EXPECT_EQ(m_session->ask("GET", tls + route).status, 200) << route;
    }
}

TEST_P(TlsCertificateEndpointsTest, AWriteThatFailsOnAFullVolumeKeepsTheOldFile)
{
    const SmallVolume volume(64 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << "mounting a small volume is not permitted here";
    useCertsFolder(volume.path());
    ASSERT_EQ(upload("scu-public", "old certificate").status, 204);
    ASSERT_TRUE(volume.fill());
    m_session->state().setNeedRestart(false);

    EXPECT_EQ(upload("scu-public", QByteArray(256 * 1024, 'n')).status, 500);
    EXPECT_EQ(readFile(volume.path() + "/client_public.crt"), QByteArray("old certificate"));
    EXPECT_FALSE(m_session->state().needRestart());
}

TEST_P(TlsCertificateEndpointsTest, TheCertificatesFolderIsCheckedBeforeItIsStored)
{
    const QString path = tls + "certs";
    struct Case {
        QByteArray body;
        const char* text;
    };
    const Case refusals[] = {
        {"", "Body no contains data"},
        {"{}", "Request data no contais info aboute trusted directory payth"},
        {"[1]", "Request data no contais info aboute trusted directory payth"},
        {R"({"certDirPath": "/"})", "Access to system folders is denied."},
    };
    for (const Case& c : refusals) {
        const HttpAnswer answer = m_session->sendBytes("PUT", path, "application/json", c.body);
        EXPECT_EQ(answer.status, 400) << c.body.toStdString();
        EXPECT_EQ(answer.body, QByteArray(c.text)) << c.body.toStdString();
    }
    EXPECT_EQ(m_session->sendBytes("PUT", path, "text/plain", "{}").status, 415);
    EXPECT_EQ(jsonOf(m_session->ask("GET", path)).value("certDirPath").toString(), m_folder.path());

    QTemporaryDir other;
    EXPECT_EQ(m_session->sendJson("PUT", path, {{"certDirPath", other.path()}}).status, 204);
    const QJsonObject answer = jsonOf(m_session->ask("GET", path));
    EXPECT_EQ(answer.value("certDirPath").toString(), other.path());
    EXPECT_TRUE(answer.value("needRestart").toBool());
    EXPECT_TRUE(answer.value("canChange").toBool());
    // The files follow the folder.
    EXPECT_EQ(upload("scp-public", "moved").status, 204);
    EXPECT_EQ(readFile(other.filePath("server_public.crt")), QByteArray("moved"));
}

INSTANTIATE_FOR_BOTH_DIALECTS(TlsCertificateEndpointsTest);
