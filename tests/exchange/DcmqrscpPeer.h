#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// DCMTK's dcmqrscp as the regional archive on a free loopback port: its configuration and its
// database live in a temporary folder of its own, and it knows one move destination (our store
// service) by title, address and port.
class DcmqrscpPeer {
public:
    struct Destination {
        QString aeTitle;
        quint16 port = 0;
    };

    DcmqrscpPeer(const QString& aeTitle, const Destination& destination);
    ~DcmqrscpPeer();
    DcmqrscpPeer(const DcmqrscpPeer&) = delete;
    DcmqrscpPeer& operator=(const DcmqrscpPeer&) = delete;

    bool listening() const { return m_listening; }
    quint16 port() const { return m_port; }
    // What it said since the last call, for failure messages.
    QString log();

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_listening = false;
};
