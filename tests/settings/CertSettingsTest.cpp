/*
 * Checks, once per SQL dialect, how the certificate settings derive file paths from one certs
 * folder, which files they list as trusted and which paths they refuse. Every case starts with a
 * new test database and a fresh load of the shared settings object. Most file checks then move the
 * certs folder to a temporary directory, while a second temporary directory stands for a place
 * outside it.
 */
#include "settings/CertSettings.h"
#include "support/TestDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class CertSettingsTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        // The database is made before the settings are fetched and loaded. A failed ASSERT in
        // SetUp keeps the test body from running.
        m_db = std::make_unique<TestDatabase>(GetParam());
        m_settings = CertSettings::instance();
        ASSERT_TRUE(m_settings->loadSettings());
    }
    QString certs(const QString& name) const { return m_certs.filePath(name); }

    std::unique_ptr<TestDatabase> m_db;
    // Comes from instance() and is not owned by the fixture.
    CertSettings* m_settings = nullptr;
    QTemporaryDir m_certs;
    QTemporaryDir m_outside;
};

TEST_P(CertSettingsTest, DefaultsLieInTheCertsFolderBesideTheProgram)
{
    // The ".." stays in the expected text: a program in /opt/app/bin gets /opt/app/bin/../certs,
    // not the shortened path.
    const QString folder
        = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/../certs"));
    EXPECT_EQ(m_settings->certsPath(), folder);
    EXPECT_EQ(m_settings->scuPrivateKeyPath(), folder + QStringLiteral("/client_private.key"));
    EXPECT_EQ(m_settings->scpPublicCertPath(), folder + QStringLiteral("/server_public.crt"));

    // No single path was set, so all four must follow the new folder.
    ASSERT_TRUE(m_settings->setCertsPath(m_certs.path()));
    EXPECT_EQ(m_settings->scuPrivateKeyPath(), certs(QStringLiteral("client_private.key")));
    EXPECT_EQ(m_settings->scuPublicCertPath(), certs(QStringLiteral("client_public.crt")));
    EXPECT_EQ(m_settings->scpPrivateKeyPath(), certs(QStringLiteral("server_private.key")));
    EXPECT_EQ(m_settings->scpPublicCertPath(), certs(QStringLiteral("server_public.crt")));
    // The order counts here: the folder is absent until trustedCertsPath() is called, because the
    // getter itself creates it.
    EXPECT_FALSE(QDir(certs(QStringLiteral("trusted"))).exists());
    EXPECT_EQ(m_settings->trustedCertsPath(), certs(QStringLiteral("trusted")));
    EXPECT_TRUE(QDir(certs(QStringLiteral("trusted"))).exists());
}

TEST_P(CertSettingsTest, TrustedCertificatesAreTheCerAndCrtFilesOnly)
{
    ASSERT_TRUE(m_settings->setCertsPath(m_certs.path()));
    QDir trusted(m_settings->trustedCertsPath());
    for (const char* name : {"peer.crt", "upstream.CER", "notes.txt"})
        QFile(trusted.filePath(QLatin1String(name))).open(QIODevice::WriteOnly);
    // A directory and a link, both with a fitting suffix, must still be left out of the list.
    trusted.mkdir(QStringLiteral("folder.crt"));
    QFile::link(trusted.filePath(QStringLiteral("peer.crt")), trusted.filePath(QStringLiteral("link.crt")));
    QStringList names;
    for (const QString& file : m_settings->trustedCertificateFiles())
        names << QFileInfo(file).fileName();
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("peer.crt"), QStringLiteral("upstream.CER")}));
}

TEST_P(CertSettingsTest, PathsOutsideTheCertsFolderAreRefused)
{
    ASSERT_TRUE(m_settings->setCertsPath(m_certs.path()));
    EXPECT_FALSE(m_settings->setCertsPath(QStringLiteral("/etc")));
    QFile::link(m_outside.path(), certs(QStringLiteral("escape")));
    const QString outsideFile = m_outside.filePath(QStringLiteral("victim.key"));
    QFile(outsideFile).open(QIODevice::WriteOnly);

    // Four ways out of the folder: an absolute path, a file in another directory, a step up with
    // "..", and a link that lies inside but leads out. The last one reaches the same victim.key,
    // so the existence check after the loop covers both.
    for (const QString& path : {QStringLiteral("/etc/passwd"), outsideFile, certs(QStringLiteral("../elsewhere.key")),
                                certs(QStringLiteral("escape/victim.key"))}) {
        EXPECT_FALSE(m_settings->setScpPrivateKey(path)) << path.toStdString();
        EXPECT_FALSE(m_settings->setTrustedCertsPath(path)) << path.toStdString();
        EXPECT_FALSE(m_settings->removeCertificateFile(path)) << path.toStdString();
    }
    EXPECT_TRUE(QFile::exists(outsideFile));
    // The refused calls must leave the default key path as it was.
    EXPECT_EQ(m_settings->scpPrivateKeyPath(), certs(QStringLiteral("server_private.key")));

    ASSERT_TRUE(m_settings->setScpPrivateKey(certs(QStringLiteral("keys/server.key"))));
    EXPECT_EQ(m_settings->scpPrivateKeyPath(), certs(QStringLiteral("keys/server.key")));
    // An empty path drops the chosen file and brings back the default name in the certs folder.
    ASSERT_TRUE(m_settings->setScpPrivateKey(QString()));
    EXPECT_EQ(m_settings->scpPrivateKeyPath(), certs(QStringLiteral("server_private.key")));
    QFile(certs(QStringLiteral("old.crt"))).open(QIODevice::WriteOnly);
    EXPECT_TRUE(m_settings->removeCertificateFile(certs(QStringLiteral("old.crt"))));
    EXPECT_FALSE(QFile::exists(certs(QStringLiteral("old.crt"))));
}

INSTANTIATE_FOR_BOTH_DIALECTS(CertSettingsTest);
