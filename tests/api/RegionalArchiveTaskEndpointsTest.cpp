#include "SettingsEndpointsFixture.h"

#include "exchange/DcmqrscpPeer.h"
#include "settings/CertSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"
#include "settings/SettingsRegistry.h"
#include "support/FreePort.h"
#include "support/SignalCounter.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace {

const QString regionalArchiveTaskEndpointsTestRegionalPath = QStringLiteral("/v2/tasks/regional-pacs");
const QString certificatePath = QStringLiteral("/v2/tasks/regional-pacs/certificate");
const QString regionalArchiveTaskEndpointsTestOctets = QStringLiteral("application/octet-stream");

using R = RegionalArchiveSettings;

class RegionalArchiveTaskEndpointsTest : public SettingsEndpointsFixture {
protected:
    static QJsonObject settingsBody(const QString& title, int port)
    {
        return {{"enabled", true},
                {"aeTitle", title},
                {"address", " 127.0.0.1 "},
                {"port", port},
                {"useTlsPort", false},
                {"preferredTransferSyntax", "As it is"},
                {"useExtendedSearch", true},
                {"verificateSend", true},
                {"storageCommitmentInterval", 500},
                {"dcmConnectionTimeout", 0},
                {"tcpConnectionTimeout", 2000},
                {"dataTransferTimeout", 3000},
                {"certFile", "/etc/hostname"}};
    }

    HttpAnswer putSettings(const QJsonObject& body) const
    {
        return m_session->sendJson("PUT", regionalArchiveTaskEndpointsTestRegionalPath, body);
    }

    HttpAnswer getCertificate(const QString& accept) const
    {
        return m_session->ask("GET", certificatePath, {"-H", "Accept: " + accept});
    }

    QString certificateFile() const
    {
        return QDir(CertSettings::instance()->trustedCertsPath()).filePath(QStringLiteral("regional_cert.crt"));
    }
};

}  // namespace

TEST_P(RegionalArchiveTaskEndpointsTest, SettingsRoundTripTrimmedWithoutTheCertificatePath)
{
    const QJsonObject defaults{{"aeTitle", "AE_DEFAULT"},
                               {"address", "127.0.0.1"},
                               {"certFile", ""},
                               {"dataTransferTimeout", 15000},
                               {"dcmConnectionTimeout", 30000},
                               {"enabled", false},
                               {"needRestart", false},
                               {"port", 3000},
                               {"preferredTransferSyntax", "As it is"},
                               {"storageCommitmentInterval", 60000},
                               {"tcpConnectionTimeout", 10000},
                               {"useExtendedSearch", false},
                               {"useTlsPort", false},
                               {"verificateSend", false}};
    EXPECT_EQ(jsonOf(m_session->ask("GET", regionalArchiveTaskEndpointsTestRegionalPath)), defaults);

    SignalCounter reload(&m_session->state(), &ServerState::updateServerState);
    const HttpAnswer changed = putSettings(settingsBody(QStringLiteral("  UPSTREAM "), 11112));
    ASSERT_EQ(changed.status, 200) << changed.body.constData();
    QJsonObject expected = settingsBody(QStringLiteral("UPSTREAM"), 11112);
    expected.insert("address", "127.0.0.1");
    expected.insert("certFile", "");
    expected.insert("needRestart", true);
    EXPECT_EQ(jsonOf(changed), expected);
    EXPECT_EQ(jsonOf(m_session->ask("GET", regionalArchiveTaskEndpointsTestRegionalPath)), expected);
    EXPECT_GE(reload.count(), 2) << "the change and the reload after it";

    const std::pair<QString, const char*> rows[] = {
        {R::enabledKey, "true"},
        {R::aeTitleKey, "UPSTREAM"},
        {R::addressKey, "127.0.0.1"},
        {R::portKey, "11112"},
        {R::useTlsKey, "false"},
        {R::preferredTsKey, ""},
        {R::extendedSearchEnabledKey, "true"},
        {R::storageCommitmentEnabledKey, "true"},
        {R::storageCommitmentIntervalKey, "500"},
        {R::dcmConnectionTimeoutKey, "0"},
        {R::tcpConnectionTimeoutKey, "2000"},
        {R::uploadTimeoutKey, "3000"},
        {R::certKey, ""},
    };
    for (const auto& [key, text] : rows)
        EXPECT_EQ(stored(key), QLatin1String(text)) << key.toStdString();

    // The same values again are no change.
    reloadAllSettings(false);
    const Rows before = this->rows();
    ASSERT_EQ(putSettings(settingsBody(QStringLiteral("UPSTREAM"), 11112)).status, 200);
    EXPECT_EQ(this->rows(), before);
    EXPECT_FALSE(settingsChanged());
}

TEST_P(RegionalArchiveTaskEndpointsTest, RefusedSettingsSayWhyAndWriteNothing)
{
    struct Case {
        const char* member;
        QJsonValue value;
        const char* text;
    };
    const Case cases[] = {
        {"dcmConnectionTimeout", "1", "DCM Connection Timeout must be a number"},
        {"dcmConnectionTimeout", -1, "Invalid DCM Connection Timeout"},
        {"tcpConnectionTimeout", true, "TCP Connection Timeout must be a number"},
        {"tcpConnectionTimeout", -5, "Invalid TCP Connection Timeout"},
        // a connect without a limit could hang for minutes
        {"tcpConnectionTimeout", 0, "Invalid TCP Connection Timeout"},
        {"dataTransferTimeout", 0, "Invalid Data Transfer Timeout"},
        {"dataTransferTimeout", "x", "Data Transfer Timeout must be a number"},
        {"storageCommitmentInterval", -1, "Invalid Storage Commitment Timeout"},
        {"storageCommitmentInterval", QJsonValue(), "Storage Commitment Timeout must be a number"},
        {"port", "3000", "Port must be a number"},
        {"port", 65536, "Invalid Port"},
        {"port", 0, "Invalid Port"},
        {"enabled", 1, "Enabled must be boolean"},
        {"useExtendedSearch", "true", "Use Extended Search must be boolean"},
        {"verificateSend", 0, "Verificate Send must be boolean"},
        {"aeTitle", "   ", "AE Title and Address cannot be empty"},
        {"address", 127, "AE Title and Address cannot be empty"},
    };
    const Rows before = rows();
    for (const Case& c : cases) {
        QJsonObject body = settingsBody(QStringLiteral("UPSTREAM"), 104);
        body.insert(c.member, c.value);
        const HttpAnswer answer = putSettings(body);
        EXPECT_EQ(answer.status, 400) << c.member;
        EXPECT_EQ(answer.body, QByteArray(c.text)) << c.member;
    }
    QJsonObject incomplete = settingsBody(QStringLiteral("UPSTREAM"), 104);
    incomplete.remove("port");
    const HttpAnswer missing = putSettings(incomplete);
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, QByteArray("request json has no port"));
    EXPECT_EQ(putSettings({}).status, 400);
    const QByteArray json = QJsonDocument(settingsBody(QStringLiteral("UPSTREAM"), 104)).toJson();
    EXPECT_EQ(m_session->sendBytes("PUT", regionalArchiveTaskEndpointsTestRegionalPath, "text/plain", json).status,
              415);
    EXPECT_EQ(rows(), before);
    EXPECT_FALSE(settingsChanged());
}

TEST_P(RegionalArchiveTaskEndpointsTest, EchoReachesTheUpstreamArchive)
{
    DcmqrscpPeer archive(QStringLiteral("UPSTREAM"), {QStringLiteral("DEST"), 104});
    ASSERT_TRUE(archive.listening());
    ASSERT_EQ(putSettings(settingsBody(QStringLiteral("UPSTREAM"), archive.port())).status, 200);
    const HttpAnswer answered
        = m_session->ask("POST", regionalArchiveTaskEndpointsTestRegionalPath + "/echo?timeout=5");
    ASSERT_EQ(answered.status, 200);
    EXPECT_EQ(jsonOf(answered), (QJsonObject{{"success", true}, {"message", "Success"}}))
        << archive.log().toStdString();

    for (const char* timeout : {"-1", "x", ""}) {
        const HttpAnswer refused
            = m_session->ask("POST", regionalArchiveTaskEndpointsTestRegionalPath + "/echo?timeout=" + timeout);
        EXPECT_EQ(refused.status, 400) << timeout;
        EXPECT_TRUE(refused.body.isEmpty()) << timeout;
    }

    // A closed port fails at once; the answer still says so with 200.
    ASSERT_EQ(putSettings(settingsBody(QStringLiteral("UPSTREAM"), freeTcpPort())).status, 200);
    const HttpAnswer down = m_session->ask("POST", regionalArchiveTaskEndpointsTestRegionalPath + "/echo");
    ASSERT_EQ(down.status, 200);
    const QJsonObject failed = jsonOf(down);
    EXPECT_FALSE(failed.value("success").toBool(true));
    EXPECT_FALSE(failed.value("message").toString().isEmpty());
}

TEST_P(RegionalArchiveTaskEndpointsTest, CertificateIsUploadedDownloadedAndRemoved)
{
    const HttpAnswer noCertificate = m_session->ask("GET", certificatePath);
    ASSERT_EQ(noCertificate.status, 200);
    EXPECT_EQ(compactJson(noCertificate), QByteArray(R"({"certFile":"","needRestart":false})"));
    EXPECT_EQ(getCertificate(regionalArchiveTaskEndpointsTestOctets).status, 204);
    const HttpAnswer refused = getCertificate(QStringLiteral("text/html"));
    EXPECT_EQ(refused.status, 406);
    EXPECT_EQ(refused.body, QByteArray("application/json\napplication/octet-stream"));
    EXPECT_EQ(m_session->sendBytes("PUT", certificatePath, "application/json", "{}").status, 415);
    EXPECT_FALSE(QFile::exists(certificateFile()));

    for (const QByteArray& content : {QByteArray("first certificate\0\x01", 19), QByteArray("second")}) {
        const HttpAnswer uploaded
            = m_session->sendBytes("PUT", certificatePath, regionalArchiveTaskEndpointsTestOctets, content);
        ASSERT_EQ(uploaded.status, 200);
        EXPECT_EQ(compactJson(uploaded), QByteArray(R"({"certFile":"available","needRestart":true})"));
        EXPECT_EQ(stored(R::certKey), certificateFile());
        const HttpAnswer download = getCertificate(regionalArchiveTaskEndpointsTestOctets);
        ASSERT_EQ(download.status, 200);
        EXPECT_EQ(download.body, content);
        EXPECT_EQ(download.header("content-type"), regionalArchiveTaskEndpointsTestOctets);
        EXPECT_EQ(download.header("content-disposition"), QStringLiteral("filename=\"regional_pacs.crt\""));
        EXPECT_EQ(RegionalArchiveSettings::instance()->peerRecord().certificate, content);
    }

    // The settings PUT never moves or clears the certificate path.
    ASSERT_EQ(putSettings(settingsBody(QStringLiteral("UPSTREAM"), 104)).status, 200);
    EXPECT_EQ(stored(R::certKey), certificateFile());

    const HttpAnswer removed = m_session->ask("DELETE", certificatePath);
    ASSERT_EQ(removed.status, 200);
    EXPECT_EQ(jsonOf(removed).value("certFile").toString(), QString());
    EXPECT_FALSE(QFile::exists(certificateFile()));
    EXPECT_TRUE(stored(R::certKey).isEmpty());
    EXPECT_EQ(getCertificate(regionalArchiveTaskEndpointsTestOctets).status, 204);
    const HttpAnswer nothingToRemove = m_session->ask("DELETE", certificatePath);
    EXPECT_EQ(nothingToRemove.status, 404);
    EXPECT_EQ(nothingToRemove.body, QByteArray("No regional archive certificate is set"));
}

// A stored path whose file is gone, or that leads out of the certificates folder, is the client's
// 404 or 409 with the reason; nothing outside the folder is read or deleted.
TEST_P(RegionalArchiveTaskEndpointsTest, AStoredCertificatePathWithoutItsFileIsRefusedWithTheReason)
{
    ASSERT_EQ(m_session->sendBytes("PUT", certificatePath, regionalArchiveTaskEndpointsTestOctets, "cert").status, 200);
    ASSERT_TRUE(QFile::remove(certificateFile()));
    for (const char* method : {"GET", "DELETE"}) {
        const HttpAnswer gone = m_session->ask(method, certificatePath, {"-H", "Accept: application/octet-stream"});
        EXPECT_EQ(gone.status, 404) << method;
        EXPECT_EQ(gone.body, QByteArray("The regional archive's certificate file is missing")) << method;
    }

    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("regional_cert.crt"));
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("KEEP") == 4);
    file.close();
    ASSERT_TRUE(RegionalArchiveSettings::instance()->set(RegionalArchiveSettings::certKey, outside, false));
    for (const char* method : {"GET", "DELETE"}) {
        const HttpAnswer refused = m_session->ask(method, certificatePath, {"-H", "Accept: application/octet-stream"});
        EXPECT_EQ(refused.status, 409) << method;
        EXPECT_EQ(refused.body, QByteArray("The regional archive's certificate path is not in the certificates folder"))
            << method;
    }
    EXPECT_TRUE(QFile::exists(outside));
}

INSTANTIATE_FOR_BOTH_DIALECTS(RegionalArchiveTaskEndpointsTest);
