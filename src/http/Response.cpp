#include "http/Response.h"

#include "core/Guarded.h"
#include "http/AnswerRoom.h"
#include "http/HttpStatus.h"
#include "http/Request.h"
#include "http/StreamedBodyWriter.h"

#include <QIODevice>
#include <QtDebug>

#include <chrono>
#include <utility>

namespace Http {

namespace {

// At most one piece runs ahead of the socket. Pieces stay below the allocator's mapping
// threshold, so the socket's buffer reuses its memory instead of touching fresh pages.
constexpr qint64 pieceBytes = 64 * 1024;
constexpr qint64 queuedBytesHighWater = pieceBytes;

const QVector<QPair<QString, QByteArray>>& corsLines()
{
    static const QVector<QPair<QString, QByteArray>> lines{
        {QStringLiteral("access-control-allow-origin"), QByteArrayLiteral("Access-Control-Allow-Origin: *\r\n")},
        {QStringLiteral("access-control-allow-methods"),
         QByteArrayLiteral("Access-Control-Allow-Methods: GET,HEAD,PUT,PATCH,POST,DELETE\r\n")},
        {QStringLiteral("access-control-allow-headers"), QByteArrayLiteral("Access-Control-Allow-Headers: *\r\n")},
        {QStringLiteral("access-control-expose-headers"), QByteArrayLiteral("Access-Control-Expose-Headers: *\r\n")},
    };
    return lines;
}

}  // namespace

Response::Response(QIODevice* device, const Request& request, SharedRoom::GiveWay giveWay)
    : m_device(device), m_request(request), m_giveWay(std::move(giveWay))
{
}

void Response::reset()
{
    m_sent = false;
    m_bodyHeldBack = false;
    m_pending.reset();
    m_deferred.reset();
    m_formAgain = nullptr;
    m_waited = RoomHolding();
    m_roomUntil.reset();
}

std::optional<ResponseData> Response::takePending()
{
    std::optional<ResponseData> pending = std::move(m_pending);
    m_pending.reset();
    return pending;
}

QByteArray Response::head(const ResponseData& answer) const
{
    // An HTTP/1.0 client hears its own version; every other one the highest this server speaks.
    const bool http10 = m_request.httpMajor == 1 && m_request.httpMinor == 0;
    QByteArray text = (http10 ? QByteArrayLiteral("HTTP/1.0 ") : QByteArrayLiteral("HTTP/1.1 "))
        + statusText(answer.status).toUtf8() + "\r\n";
    text += formatHeaders(answer.headers);
    for (const auto& cors : corsLines()) {
        if (Headers::value(answer.headers, cors.first).isEmpty())
            text += cors.second;
    }
    if (answer.body->size() == BodyWriter::unknownSize)
        text += sendsChunks() ? QByteArray("Transfer-Encoding: chunked\r\n") : QByteArray();
    else if (Headers::value(answer.headers, Headers::contentLength).isEmpty())
        text += "Content-Length: " + QByteArray::number(answer.body->size()) + "\r\n";
    if (m_closeAfterAnswer && Headers::value(answer.headers, QStringLiteral("connection")).isEmpty())
        text += "Connection: close\r\n";
    text += "\r\n";
    return text;
}

bool Response::send(ResponseData answer)
{
    if (m_sent) {
        qCritical("response is already sent");
        return false;
    }
    m_sent = true;
    if (m_bodyHeldBack)
        m_closeAfterAnswer = true;
    if (answer.deferred) {
        m_deferred = std::move(answer.deferred);
        return true;
    }
    if (!charge(answer))
        return true;
    prepareStreamedBody(answer);
    const QByteArray text = head(answer);
    const qint64 written = m_device->write(text);
    if (written < 0)
        return false;
    if (written < text.size()) {
        qCritical() << written << " bytes written instead of " << text.size();
        return false;
    }
    // A HEAD answer announces the body's length without sending it.
    if (m_request.method != QLatin1String("HEAD"))
        m_body = std::move(answer.body);
    return pump();
}

void Response::askForBody()
{
    if (!m_bodyHeldBack)
        return;
    m_bodyHeldBack = false;
    m_device->write(QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"));
}

// What the body holds in memory is charged to its client before its head goes, at once when room is
// left; false when the answer waits for room on a pool instead (a deferred answer, sent with
// sendDeferred once charged, or refused).
bool Response::charge(ResponseData& answer)
{
    // The room the wait of an answer formed again took: fitted to this answer, or given back.
    RoomHolding waited = std::move(m_waited);
    m_charge = std::move(answer.charge);
    const std::uint64_t bytes = AnswerRoom::chargeOf(*answer.body);
    if (m_charge || bytes == 0 || m_request.method == QLatin1String("HEAD"))
        return true;
    RoomHolding holding = waited ? std::move(waited)
                                 : RoomHolding(AnswerRoom::room(), m_request.remoteAddress.toStdString(), m_giveWay);
    if (holding.fit(bytes, std::chrono::milliseconds(0))) {
        m_charge = std::move(holding);
        return true;
    }
    awaitRoom(answer, std::move(holding), bytes);
    return false;
}

// An answer that can be formed again gives its body back (the caller drops it) and waits with its
// holding alone; another keeps its body while it waits. Every wait of a request ends by one bound.
void Response::awaitRoom(ResponseData& answer, RoomHolding holding, std::uint64_t bytes)
{
    if (!m_roomUntil)
        m_roomUntil = AnswerRoom::Clock::now() + AnswerRoom::longestWait();
    m_deferred = m_formAgain ? AnswerRoom::awaitRoom(std::move(holding), bytes, *m_roomUntil)
                             : AnswerRoom::awaitRoom(std::move(answer), std::move(holding), bytes, *m_roomUntil);
}

bool Response::sendDeferred(ResponseData answer)
{
    m_sent = false;
    if (!m_formAgain || !answer.charge)
        return send(std::move(answer));
    m_waited = std::move(answer.charge);
    return send(formedAgain());
}

// What the handler throws is answered 500, as the middleware chain answers it the first time.
ResponseData Response::formedAgain() const
{
    return runGuarded(m_formAgain, [](const Escaped& escaped) {
        qCritical("request handling failed: %s", escaped.what());
        return ResponseData::internalServerError();
    });
}

// A body of unknown length goes out in chunks; a client below HTTP/1.1 knows no chunks and takes
// the connection's end as the body's end.
void Response::prepareStreamedBody(ResponseData& answer)
{
    auto* streamed = dynamic_cast<StreamedBodyWriter*>(answer.body.get());
    if (!streamed)
        return;
    streamed->setChunked(sendsChunks());
    if (!sendsChunks())
        m_closeAfterAnswer = true;
}

bool Response::sendsChunks() const
{
    return m_request.httpMajor > 1 || (m_request.httpMajor == 1 && m_request.httpMinor >= 1);
}

bool Response::pump()
{
    while (m_body && m_device->bytesToWrite() < queuedBytesHighWater) {
        if (!m_body->writeNext(m_device, pieceBytes)) {
            m_broken = true;
            endBody();
            return false;
        }
        if (m_body->atEnd())
            endBody();
    }
    return true;
}

// The body's bytes and their room go together.
void Response::endBody()
{
    m_body.reset();
    m_charge = RoomHolding();
}

}
