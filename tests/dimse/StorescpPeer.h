#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// DCMTK's storescp as a destination on a free loopback port: it keeps each received data set as it
// came (bit-preserving) in a folder of its own, and its verbose log tells the associations apart.
class StorescpPeer {
public:
    explicit StorescpPeer(const QString& aeTitle, const QStringList& options = {});
    ~StorescpPeer();
    StorescpPeer(const StorescpPeer&) = delete;
    StorescpPeer& operator=(const StorescpPeer&) = delete;

    bool listening() const { return m_listening; }
    quint16 port() const { return m_port; }

    // How many lines of its log so far hold the text.
    int count(const QString& text);
    // Waits until that many lines hold the text; false at the deadline.
    bool waitForCount(const QString& text, int expected, int timeoutMs = 10000);

    // The received files, by name ("<Modality>.<SOP Instance UID>").
    QStringList receivedFiles() const;
    QString receivedPath(const QString& name) const;
    void forgetReceived() const;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_log;
    quint16 m_port = 0;
    bool m_listening = false;
};
