#pragma once

#include <QString>
#include <QTemporaryDir>

// Self-signed key and certificate pairs made with openssl for one test: the server's, a
// client's, and a second server key that matches neither certificate.
class TestCertificates {
public:
    TestCertificates();

    QString serverKey() const { return path("server.key"); }
    QString serverCertificate() const { return path("server.crt"); }
    QString clientKey() const { return path("client.key"); }
    QString clientCertificate() const { return path("client.crt"); }
    QString strayKey() const { return path("stray.key"); }
    QString strayCertificate() const { return path("stray.crt"); }

private:
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    void makePair(const QString& name);

    QTemporaryDir m_dir;
};
