/*
 * Speaks HTTP over one blocking socket by collecting all that arrives in m_received and cutting
 * answers from its front. readAnswer() takes just one answer's bytes, so the start of the next
 * pipelined answer stays for the next call. The reads to the end of the connection go through
 * readUntilClosed() and answerToClose(), which take everything that is left as one answer. The
 * waits drive the socket themselves, so the test needs no event loop.
 */
#include "support/RawHttpClient.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QThread>

#include <sys/socket.h>

namespace {

// The status and header lines of an answer's head.
RawAnswer answerOfHead(const QByteArray& head)
{
    RawAnswer answer;
    answer.head = head;
    const QList<QByteArray> lines = head.split('\n');
    // From "HTTP/1.1 200 OK" the second word gives 200; a first line without one gives 0.
    answer.status = lines.first().split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        // The split was at '\n' alone, so trimming also takes the '\r' off.
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        answer.headers.insert(QString::fromUtf8(line.left(colon)).toLower(),
                              QString::fromUtf8(line.mid(colon + 1).trimmed()));
    }
    return answer;
}

// The data of a chunked body; what follows its last chunk is left out.
QByteArray dechunked(const QByteArray& body)
{
    QByteArray data;
    int at = 0;
    for (;;) {
        const int lineEnd = body.indexOf("\r\n", at);
        bool ok = false;
        // The size is hexadecimal, and an extension after ';' is dropped. With
        // "5\r\nhello\r\n0\r\n\r\n" the line ends at 1, the data are the 5 bytes from 3, and the
        // next size line starts at 1 + 2 + 5 + 2 = 10.
        const int size = body.mid(at, lineEnd - at).split(';').first().trimmed().toInt(&ok, 16);
        // The last chunk, a missing line end and an unreadable size all end the loop with the data
        // gathered so far, so a body cut short isn't reported.
        if (lineEnd < 0 || !ok || size == 0)
            return data;
        data += body.mid(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

}  // namespace

QByteArray RawHttpClient::getRequest(const QString& target, const QStringList& headerLines) const
{
    QByteArray request
        = "GET " + target.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n";
    for (const QString& line : headerLines)
        request += line.toUtf8() + "\r\n";
    // The empty line ends the head. No Connection header is added, so HTTP/1.1 keeps the
    // connection open unless the caller's lines say otherwise.
    return request + "\r\n";
}

RawHttpClient::RawHttpClient(quint16 port, const QHostAddress& from) : m_port(port)
{
    // Binding has to come before connecting, as it sets the source address that the server sees.
    m_socket.bind(from);
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    // A failure isn't reported here; isConnected() tells.
    m_socket.waitForConnected(5000);
}

bool RawHttpClient::send(const QByteArray& bytes)
{
    if (m_socket.write(bytes) != bytes.size())
        return false;
    // write() only fills Qt's buffer, and one wait may pass on just a part of it. The 10 seconds
    // hold for each wait, not for the whole.
    while (m_socket.bytesToWrite() > 0) {
        if (!m_socket.waitForBytesWritten(10000))
            return false;
    }
    return true;
}

bool RawHttpClient::fill(int timeoutMs)
{
    // Bytes may already wait in the socket, read while it was writing.
    if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(timeoutMs))
        return false;
    m_received += m_socket.readAll();
    return true;
}

std::optional<RawAnswer> RawHttpClient::ask(const QByteArray& request)
{
    if (!send(request))
        return std::nullopt;
    return read();
}

std::optional<RawAnswer> RawHttpClient::readAnswer(int timeoutMs, bool withBody)
{
    QDeadlineTimer deadline(timeoutMs);
    // An earlier read may already have brought this answer, so the buffer is searched before the
    // socket is waited on.
    int headEnd = m_received.indexOf("\r\n\r\n");
    while (headEnd < 0) {
        // remainingTime() is 0 once the deadline has passed, so the wait can't become the endless
        // one that -1 asks for. Giving up removes nothing from m_received, and a later call can go
        // on from there.
        if (!fill(static_cast<int>(deadline.remainingTime())))
            return std::nullopt;
        headEnd = m_received.indexOf("\r\n\r\n");
    }
    RawAnswer answer = answerOfHead(m_received.left(headEnd));
    // Without a Content-Length this is 0 and the body stays empty.
    const int length = withBody ? Http::Headers::value(answer.headers, "content-length").toInt() : 0;
    const int bodyStart = headEnd + 4;
    while (m_received.size() < bodyStart + length) {
        if (!fill(static_cast<int>(deadline.remainingTime())))
            return std::nullopt;
    }
    answer.body = m_received.mid(bodyStart, length);
    // A head of 100 bytes with a body of 20 removes 100 + 4 + 20 = 124 bytes.
    m_received.remove(0, bodyStart + length);
    return answer;
}

bool RawHttpClient::readUntilClosed(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // The result isn't needed: after a timeout or a close the loop's condition decides.
        m_socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        m_received += m_socket.readAll();
    }
    // The closing can arrive together with last bytes, which stay readable afterwards.
    m_received += m_socket.readAll();
    return m_socket.state() != QAbstractSocket::ConnectedState;
}

std::optional<RawAnswer> RawHttpClient::readToClose(int timeoutMs)
{
    return answerToClose(readUntilClosed(timeoutMs));
}

std::optional<RawAnswer> RawHttpClient::readToCloseAt(qint64 bytesPerTick, std::chrono::milliseconds tick,
                                                      const std::function<bool()>& paced, int timeoutMs)
{
    // Qt takes no more from the kernel than its buffer holds.
    m_socket.setReadBufferSize(bytesPerTick);
    QDeadlineTimer deadline(timeoutMs);
    while (paced() && m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // With 0 bytes per tick the socket is never waited on here, so Qt takes nothing from the
        // kernel, although a buffer size of 0 means no limit to it. Otherwise a round lasts one to
        // two ticks, as the sleep follows the wait.
        if (bytesPerTick > 0 && m_socket.waitForReadyRead(static_cast<int>(tick.count())))
            m_received += m_socket.read(bytesPerTick);
        QThread::msleep(static_cast<unsigned long>(tick.count()));
    }
    // Lifts the limit again, so that the rest comes as fast as the connection gives it.
    m_socket.setReadBufferSize(0);
    return readToClose(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
}

std::optional<RawAnswer> RawHttpClient::answerToClose(bool closed)
{
    // While the connection is open nothing is taken, and the bytes received stay in m_received.
    const int headEnd = closed ? m_received.indexOf("\r\n\r\n") : -1;
    if (headEnd < 0)
        return std::nullopt;
    RawAnswer answer = answerOfHead(m_received.left(headEnd));
    answer.body = m_received.mid(headEnd + 4);
    m_received.clear();
    if (Http::Headers::value(answer.headers, "transfer-encoding").compare("chunked", Qt::CaseInsensitive) == 0)
        answer.body = dechunked(answer.body);
    return answer;
}

std::optional<RawAnswer> RawHttpClient::askThenEndInput(const QByteArray& request, int timeoutMs)
{
    if (!send(request))
        return std::nullopt;
    shutdownSending();
    return readToClose(timeoutMs);
}

bool RawHttpClient::closedByServer(int timeoutMs)
{
    // Bytes left over from an earlier answer also make this false, so read the expected answers
    // first.
    return readUntilClosed(timeoutMs) && m_received.isEmpty();
}

bool RawHttpClient::staysSilent(int milliseconds)
{
    // The wait also ends without data when the server closes, so a closed connection counts as
    // silent.
    return m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(milliseconds) && m_received.isEmpty();
}

// Closes only the sending direction, on the descriptor itself, so that the answer can still be
// read. Bytes still in Qt's buffer wouldn't go out any more; send() has passed its own on before
// it returns true.
void RawHttpClient::shutdownSending()
{
    ::shutdown(static_cast<int>(m_socket.socketDescriptor()), SHUT_WR);
}
