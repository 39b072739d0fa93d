#include "exchange/HttpResponseReader.h"

#include "core/logging/LogStream.h"

#include <QRegularExpression>
#include <QTcpSocket>

namespace {

const QByteArray lineEnd = QByteArrayLiteral("\r\n");

}  // namespace

std::optional<QByteArray> HttpResponseReader::readLine()
{
    int searchFrom = 0;
    for (;;) {
        const int end = m_buffer.indexOf(lineEnd, searchFrom);
        if (end >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + lineEnd.size());
            return line;
        }
        if (m_buffer.size() > maxHeadSize)
            return std::nullopt;
        searchFrom = qMax(0, m_buffer.size() - 1);
        if (!m_wait.forData(m_socket)) {
            m_error = true;
            return std::nullopt;
        }
        m_buffer += m_socket.readAll();
    }
}

bool HttpResponseReader::readHead()
{
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/(\\d+).(\\d+)\\s+(\\d+).*"));
    static const QRegularExpression headerLine(QStringLiteral("^(.+?):\\s+(.+)"));
    m_contentLength = -1;
    const std::optional<QByteArray> first = readLine();
    if (!first)
        return false;
    const QRegularExpressionMatch status = statusLine.match(QString::fromLatin1(*first));
    if (!status.hasMatch()) {
        logInfo(LogModuleTag::Http) << "HttpResponseReader: bad response: " << QString::fromLatin1(*first);
        return false;
    }
    m_status = status.captured(3).toInt();
    for (;;) {
        const std::optional<QByteArray> line = readLine();
        if (!line)
            return false;
        if (line->isEmpty())
            return true;
        const QRegularExpressionMatch header = headerLine.match(QString::fromLatin1(*line));
        if (!header.hasMatch()) {
            logInfo(LogModuleTag::Http) << "HttpResponseReader: bad header: " << QString::fromLatin1(*line);
            return false;
        }
        if (header.captured(1).compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) != 0)
            continue;
        bool numeric = false;
        m_contentLength = header.captured(2).trimmed().toLongLong(&numeric, 10);
        if (!numeric || m_contentLength < 0)
            m_contentLength = -1;
    }
}

bool HttpResponseReader::readBody(QByteArray& out)
{
    if (m_contentLength <= 0)
        return true;
    while (m_buffer.size() < m_contentLength) {
        if (!m_wait.forData(m_socket)) {
            m_error = true;
            logInfo(LogModuleTag::Http) << "HttpRequestReader: failed to read body, error: " << m_socket.errorString();
            return false;
        }
        m_buffer += m_socket.read(m_contentLength - m_buffer.size());
    }
    out += m_buffer.left(int(m_contentLength));
    m_buffer.remove(0, int(m_contentLength));
    return true;
}

bool HttpResponseReader::skipBody()
{
    QByteArray dropped;
    return readBody(dropped);
}
