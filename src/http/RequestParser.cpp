/*
 * Feeds connection bytes to http-parser and builds one Request at a time from its callbacks.
 * Target and header pieces gather in byte arrays until the headers are complete; then the place of
 * the body is chosen, the listener is asked, and body pieces are appended as they come. Each stop,
 * whether the listener's wish, a body over its limit or a failed write, is made by pausing the
 * parser, and feed() tells them apart by the flags set on the way.
 */
#include "http/RequestParser.h"

#include "http/MultipartParser.h"

#include <limits>

namespace Http {

namespace {

// A body held in one byte array can't grow beyond this.
constexpr qint64 maxBodyInMemory = std::numeric_limits<int>::max() - 4096;

}  // namespace

RequestParser::RequestParser(Listener& listener) : m_listener(listener)
{
    http_parser_init(&m_parser, HTTP_REQUEST);
    // The callbacks are static and reach their object through this pointer, so the object must not
    // move while it is in use.
    m_parser.data = this;
    http_parser_settings_init(&m_settings);
    m_settings.on_message_begin = &RequestParser::onMessageBegin;
    m_settings.on_url = &RequestParser::onUrl;
    m_settings.on_header_field = &RequestParser::onHeaderField;
    m_settings.on_header_value = &RequestParser::onHeaderValue;
    m_settings.on_headers_complete = &RequestParser::onHeadersComplete;
    m_settings.on_body = &RequestParser::onBody;
    m_settings.on_message_complete = &RequestParser::onMessageComplete;
}

RequestParser::Outcome RequestParser::feed(const char* data, qint64 size)
{
    // http-parser reads nothing while an error is set, and a pause counts as one. Other errors are
    // left in place.
    if (HTTP_PARSER_ERRNO(&m_parser) == HPE_PAUSED)
        http_parser_pause(&m_parser, 0);
    Outcome outcome;
    outcome.consumed
        = static_cast<qint64>(http_parser_execute(&m_parser, &m_settings, data, static_cast<size_t>(size)));
    const auto error = static_cast<http_errno>(HTTP_PARSER_ERRNO(&m_parser));
    // The two body flags are asked first: both stops pause the parser, so its error alone would
    // look like a pause by the listener.
    if (m_tooLarge)
        outcome.status = Status::BodyTooLarge;
    else if (m_notKept)
        outcome.status = Status::BodyNotKept;
    else if (error == HPE_PAUSED)
        outcome.status = Status::Paused;
    else if (error != HPE_OK)
        outcome.status = Status::Malformed;
    else if (m_parser.upgrade)
        outcome.status = Status::Upgrade;
    outcome.error = QString::fromLatin1(http_errno_name(error));
    return outcome;
}

RequestParser::Outcome RequestParser::finish()
{
    // A length of zero tells http-parser that the input has ended, which is an error only in the
    // middle of a request.
    return feed(nullptr, 0);
}

void RequestParser::setSpooling(qint64 inMemoryBytes, const QString& folder)
{
    m_spoolAbove = inMemoryBytes;
    m_spoolFolder = folder;
}

QString RequestParser::stateText() const
{
    return QStringLiteral("content-length %1 state %2 status_code %3")
        .arg(m_parser.content_length)
        .arg(m_parser.state)
        .arg(m_parser.status_code);
}

int RequestParser::onMessageBegin(http_parser* parser)
{
    RequestParser& self = of(parser);
    // A fresh Request brings a fresh body State, so a copy kept of the previous request doesn't
    // change with this one.
    self.m_request = Request();
    self.m_request.body.setSpooling(self.m_spoolAbove, self.m_spoolFolder);
    self.m_inMessage = true;
    self.m_target.clear();
    self.m_name.clear();
    self.m_value.clear();
    self.m_valuePending = false;
    self.m_headersDone = false;
    self.m_keepBody = true;
    self.m_tooLarge = false;
    self.m_notKept = false;
    self.m_bodyBytes = 0;
    self.m_bodyLimit = -1;
    // Called after the resets, so a body limit the listener sets from here on holds for this
    // request.
    self.m_listener.messageBegin();
    return 0;
}

int RequestParser::onUrl(http_parser* parser, const char* at, size_t length)
{
    // The target may come in pieces when it spans two reads, such as "/v2/st" and "udies".
    of(parser).m_target.append(at, static_cast<int>(length));
    return 0;
}

// Fields after the headers are a chunked body's trailers: the system uses none, so they are
// dropped rather than joined to this request or, worse, to the next one.
int RequestParser::onHeaderField(http_parser* parser, const char* at, size_t length)
{
    RequestParser& self = of(parser);
    if (self.m_headersDone)
        return 0;
    // A name that follows a value begins the next header. Without a value in between, it is a
    // further piece of the same name.
    if (self.m_valuePending)
        self.storePendingHeader();
    self.m_name.append(at, static_cast<int>(length));
    return 0;
}

int RequestParser::onHeaderValue(http_parser* parser, const char* at, size_t length)
{
    RequestParser& self = of(parser);
    if (self.m_headersDone)
        return 0;
    self.m_value.append(at, static_cast<int>(length));
    // Set for an empty value too, so that its header is stored and its name isn't joined to the
    // next one.
    self.m_valuePending = true;
    return 0;
}

void RequestParser::storePendingHeader()
{
    Headers::add(m_request.headers, QString::fromUtf8(m_name), QString::fromUtf8(m_value));
    m_name.clear();
    m_value.clear();
    m_valuePending = false;
}

int RequestParser::onHeadersComplete(http_parser* parser)
{
    RequestParser& self = of(parser);
    // No further name follows the last header to trigger its storing, so it is stored here.
    if (!self.m_name.isEmpty())
        self.storePendingHeader();
    self.m_headersDone = true;
    Request& request = self.m_request;
    request.method = QString::fromLatin1(http_method_str(static_cast<http_method>(parser->method)));
    request.httpMajor = parser->http_major;
    request.httpMinor = parser->http_minor;
    request.url = QUrl(QString::fromUtf8(self.m_target), QUrl::TolerantMode);
    // Has to come before the first body byte, as the body takes its settings only before an
    // append.
    self.prepareBody(request, parser);
    const Verdict verdict = self.m_listener.headersComplete(request);
    self.m_keepBody = verdict != Verdict::DiscardBody;
    return self.pauseWhen(verdict);
}

void RequestParser::prepareBody(Request& request, const http_parser* parser) const
{
    if (m_spoolAbove < 0)
        return;
    // http-parser leaves content_length at ULLONG_MAX when the request has no Content-Length.
    const bool announcedLength = (parser->flags & F_CHUNKED) == 0 && parser->content_length != ULLONG_MAX;
    // With m_spoolAbove at 1000, a length of 1000 is not large and 1001 is. An unknown length
    // counts as large for splitting, but otherwise starts in memory and moves to a file when it
    // outgrows it.
    const bool large = !announcedLength || parser->content_length > quint64(m_spoolAbove);
    const QString boundary
        = m_splitsMultipartRelated && large ? MultipartParser::relatedBoundary(request.headers) : QString();
    if (!boundary.isEmpty()) {
        request.body.splitParts(boundary);
        return;
    }
    // A body announced larger than memory takes goes to its file from its first byte, without
    // growing in memory first.
    if (announcedLength && large)
        request.body.setSpooling(0, m_spoolFolder);
}

int RequestParser::onBody(http_parser* parser, const char* at, size_t length)
{
    RequestParser& self = of(parser);
    // Discarded bytes count as well, so the limit also ends a body that isn't kept.
    self.m_bodyBytes += static_cast<qint64>(length);
    const bool overLimit = self.m_bodyLimit >= 0 && self.m_bodyBytes > self.m_bodyLimit;
    const bool inMemoryOnly = self.m_spoolAbove < 0;
    // With a limit of 10, the tenth byte is taken and an eleventh stops the request; the piece
    // that crosses the limit is not appended at all.
    if (overLimit || (self.m_keepBody && inMemoryOnly && self.m_bodyBytes > maxBodyInMemory)) {
        self.m_tooLarge = true;
        http_parser_pause(parser, 1);
        return 0;
    }
    if (self.m_keepBody && !self.m_request.body.append(at, static_cast<qint64>(length))) {
        self.m_notKept = true;
        http_parser_pause(parser, 1);
    }
    return 0;
}

int RequestParser::onMessageComplete(http_parser* parser)
{
    RequestParser& self = of(parser);
    // Cleared before the listener is called, so inMessage() is already false inside
    // messageComplete().
    self.m_inMessage = false;
    return self.pauseWhen(self.m_listener.messageComplete(self.m_request));
}

int RequestParser::pauseWhen(Verdict verdict)
{
    if (verdict == Verdict::Pause)
        http_parser_pause(&m_parser, 1);
    // Zero even when pausing: http-parser takes other values as a failed callback or, after the
    // headers, as a request without a body.
    return 0;
}

}
