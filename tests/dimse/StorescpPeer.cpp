/*
 * Runs storescp as a child process and follows it through its merged output, which count() gathers
 * in m_log, and through the files in its folder.
 */
#include "StorescpPeer.h"

#include "DcmtkTool.h"

#include "support/FreePort.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

StorescpPeer::StorescpPeer(const QString& aeTitle, const QStringList& options)
{
    m_port = freeTcpPort();
    m_process.setProcessEnvironment(toolEnvironment());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The port comes last, after the caller's options, because storescp takes it as a positional
    // argument.
    m_process.start(QStringLiteral("storescp"),
                    QStringList{QStringLiteral("-v"), QStringLiteral("-aet"), aeTitle, QStringLiteral("+B"),
                                QStringLiteral("-od"), m_folder.path()}
                        + options + QStringList{QString::number(m_port)});
    m_listening = m_process.waitForStarted() && waitUntilPortTaken(m_port);
}

StorescpPeer::~StorescpPeer()
{
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    // Also reaps a killed process, before the folder it writes to is removed.
    m_process.waitForFinished();
}

int StorescpPeer::count(const QString& text)
{
    // With a time of 0 this only fetches output already there. The log is kept whole, so counts
    // never fall.
    m_process.waitForReadyRead(0);
    m_log += QString::fromLocal8Bit(m_process.readAll());
    return m_log.count(text);
}

bool StorescpPeer::waitForCount(const QString& text, int expected, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (count(text) < expected) {
        if (deadline.hasExpired())
            return false;
        m_process.waitForReadyRead(20);
    }
    // The count must match exactly: with 2 expected and 3 found, the loop ends at once and the
    // answer is false.
    return count(text) == expected;
}

QStringList StorescpPeer::receivedFiles() const
{
    return QDir(m_folder.path()).entryList(QDir::Files, QDir::Name);
}

QString StorescpPeer::receivedPath(const QString& name) const
{
    return QDir(m_folder.path()).filePath(name);
}

void StorescpPeer::forgetReceived() const
{
    for (const QString& name : receivedFiles())
        QFile::remove(receivedPath(name));
}
