/*
 * Runs openssl once for each of three names in a temporary folder that goes with the object; each
 * run makes a new key, so no key fits another's certificate.
 */
#include "TestCertificates.h"

#include <QProcess>

#include <stdexcept>

TestCertificates::TestCertificates()
{
    makePair(QStringLiteral("server"));
    makePair(QStringLiteral("client"));
    makePair(QStringLiteral("stray"));
}

void TestCertificates::makePair(const QString& name)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // With -nodes the key is written unencrypted, so it loads without a passphrase.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-keyout"),
                   m_dir.filePath(name + QStringLiteral(".key")), QStringLiteral("-out"),
                   m_dir.filePath(name + QStringLiteral(".crt"))});
    // A program that cannot start also makes waitForFinished return false, so it throws here too.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        throw std::runtime_error("openssl could not make a test certificate: " + openssl.readAll().toStdString());
}
