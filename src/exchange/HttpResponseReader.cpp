/*
 * Feeds what the socket delivers to http-parser and learns the outcome from flags that the
 * parser's callbacks set. parseUntil() is the loop behind both phases: readHead() runs it until
 * m_headDone, readBody() until m_messageDone. The callbacks pause the parser at the end of each
 * phase and unconsumed bytes stay in m_buffer, so the head has to be read before the body.
 */
#include "exchange/HttpResponseReader.h"

#include "core/logging/LogStream.h"

#include <QTcpSocket>

#include <climits>

HttpResponseReader::HttpResponseReader(QTcpSocket& socket, const HttpClientWait& wait) : m_socket(socket), m_wait(wait)
{
    http_parser_init(&m_parser, HTTP_RESPONSE);
    // The static callbacks find the reader again through this pointer, so the object must keep its
    // address while in use.
    m_parser.data = this;
    http_parser_settings_init(&m_settings);
    m_settings.on_headers_complete = &HttpResponseReader::onHeadersComplete;
    m_settings.on_body = &HttpResponseReader::onBody;
    m_settings.on_message_complete = &HttpResponseReader::onMessageComplete;
}

bool HttpResponseReader::readHead()
{
    return parseUntil(m_headDone);
}

bool HttpResponseReader::readBody(QByteArray& out)
{
    m_body = &out;
    const bool complete = m_headDone && parseUntil(m_messageDone);
    m_body = nullptr;
    return complete;
}

bool HttpResponseReader::skipBody()
{
    QByteArray dropped;
    return readBody(dropped);
}

bool HttpResponseReader::parseUntil(const bool& done)
{
    while (!done) {
        // Bytes left over from the head come first: waiting for more could stall when the whole
        // response has already arrived.
        if (!m_buffer.isEmpty()) {
            if (!parseBuffered())
                return false;
            continue;
        }
        if (m_wait.forData(m_socket)) {
            m_buffer = m_socket.readAll();
            continue;
        }
        // A peer that ends the connection may thereby end a body framed by the connection.
        const bool ended = !m_wait.canceled() && m_socket.state() != QAbstractSocket::ConnectedState;
        if (!ended || !parseEndOfStream()) {
            m_error = true;
            logInfo(LogModuleTag::Http) << "HttpResponseReader: the response is incomplete: " << m_socket.errorString();
            return false;
        }
    }
    return true;
}

bool HttpResponseReader::parseBuffered()
{
    const size_t parsed = http_parser_execute(&m_parser, &m_settings, m_buffer.constData(), size_t(m_buffer.size()));
    const auto error = static_cast<http_errno>(HTTP_PARSER_ERRNO(&m_parser));
    // A pause comes from our own callbacks and is no failure; lifting it lets the next call go on.
    if (error == HPE_PAUSED) {
        http_parser_pause(&m_parser, 0);
    } else if (error != HPE_OK) {
        m_error = true;
        logInfo(LogModuleTag::Http) << "HttpResponseReader: bad response (" << http_errno_name(error)
                                    << "): " << QString::fromLatin1(m_buffer.left(200));
        return false;
    }
    m_buffer.remove(0, int(parsed));
    return true;
}

bool HttpResponseReader::parseEndOfStream()
{
    // A length of zero tells http-parser that the stream ended. That completes a body without an
    // announced length, but not one cut short of its Content-Length.
    http_parser_execute(&m_parser, &m_settings, nullptr, 0);
    return m_messageDone;
}

// The parser stops after the head, so that the caller decides about the body.
int HttpResponseReader::onHeadersComplete(http_parser* parser)
{
    HttpResponseReader& self = of(parser);
    self.m_status = int(parser->status_code);
    // http-parser leaves ULLONG_MAX when no Content-Length came: a header of 1024 gives 1024, a
    // chunked response -1.
    const bool announced = (parser->flags & F_CHUNKED) == 0 && parser->content_length != ULLONG_MAX;
    self.m_contentLength = announced ? qint64(parser->content_length) : -1;
    self.m_headDone = true;
    http_parser_pause(parser, 1);
    return 0;
}

int HttpResponseReader::onBody(http_parser* parser, const char* at, size_t length)
{
    HttpResponseReader& self = of(parser);
    if (self.m_body)
        self.m_body->append(at, int(length));
    return 0;
}

int HttpResponseReader::onMessageComplete(http_parser* parser)
{
    HttpResponseReader& self = of(parser);
    self.m_messageDone = true;
    // A second response on the connection is left to the next reader.
    http_parser_pause(parser, 1);
    return 0;
}
