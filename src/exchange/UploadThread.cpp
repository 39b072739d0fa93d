/*
 * Carries one upload from connection to end state on a thread of its own. The run marks the
 * session as uploading, opens a single IPv4 connection and hands the socket to sendAll, whose
 * result becomes the session's state. The post helper only reports success or failure and leaves
 * the state alone; failure() tells a stop from a real fault.
 */
#include "exchange/UploadThread.h"

#include "core/logging/LogStream.h"
#include "exchange/HttpRequestWriter.h"
#include "exchange/HttpResponseReader.h"

#include <QTcpSocket>

#include <exception>

namespace {

constexpr quint16 defaultHttpPort = 80;

}  // namespace

UploadThread::UploadThread(UploadContext& session, UploadTarget target, RecordList<DicomObject> objects)
    : m_session(session), m_target(std::move(target)), m_objects(std::move(objects)), m_wait(&session.cancelFlag())
{
}

void UploadThread::run()
{
    // An exception that left run() would end the whole process, so both handlers turn it into a
    // log line and the Failed state, which polling clients can see.
    try {
        upload();
    } catch (const std::exception& error) {
        logError(LogModuleTag::Http) << prefix() << ": upload failed: " << error.what();
        m_session.setState(UploadContext::Failed);
    } catch (...) {
        logError(LogModuleTag::Http) << prefix() << ": upload failed";
        m_session.setState(UploadContext::Failed);
    }
}

void UploadThread::upload()
{
    m_session.setState(UploadContext::Uploading);
    // Created here rather than in the constructor, so that the socket belongs to the thread that
    // uses it.
    QTcpSocket socket;
    socket.connectToHost(m_target.url.host(QUrl::FullyDecoded), quint16(m_target.url.port(defaultHttpPort)),
                         QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    if (!m_wait.forConnected(socket)) {
        logInfo(LogModuleTag::Http) << prefix() << ": unable to connect to target node: " << socket.errorString();
        m_session.setState(failure());
        return;
    }
    m_session.setState(sendAll(socket));
}

bool UploadThread::post(QTcpSocket& socket, const QUrl& url, const QByteArray& contentType,
                        const QByteArray& body) const
{
    HttpRequestWriter writer(socket, m_wait);
    // The header lines are joined directly to Content-Type, so a non-empty block must already end
    // in a line break.
    if (!writer.post(url, m_target.headerLines + "Content-Type: " + contentType + "\r\n", body)) {
        logInfo(LogModuleTag::Http) << prefix() << ": sending upload request failure: " << socket.errorString();
        return false;
    }
    HttpResponseReader reader(socket, m_wait);
    if (!reader.readHead()) {
        logInfo(LogModuleTag::Http) << prefix()
                                    << ": reading upload request response failure: " << socket.errorString();
        return false;
    }
    // The body is read even when the status is a refusal, since leftover bytes would be taken for
    // the start of the next answer on this connection.
    if (!reader.skipBody()) {
        logInfo(LogModuleTag::Http) << prefix()
                                    << ": reading upload request response body failure: " << socket.errorString();
        return false;
    }
    if (reader.status() == 200)
        return true;
    logInfo(LogModuleTag::Http) << prefix() << ": target node responded with code: " << reader.status();
    return false;
}

bool UploadThread::stopRequested() const
{
    // A stop can come from the thread's own interruption request or from the session's cancel
    // flag.
    return isInterruptionRequested() || m_wait.canceled();
}

UploadContext::State UploadThread::failure() const
{
    return stopRequested() ? UploadContext::Canceled : UploadContext::Failed;
}

QString UploadThread::prefix() const
{
    return QStringLiteral("UploadContext #%1").arg(m_session.id());
}
