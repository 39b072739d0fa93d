#pragma once

#include "core/RoomHolding.h"
#include "core/SharedRoom.h"
#include "http/ResponseData.h"

#include <functional>
#include <optional>

class QIODevice;

namespace Http {

struct Request;

// The answer side of one connection: writes the head of each request's answer at once and then
// queues its body as the device drains, never more than a few MiB ahead of it. One answer per
// request; the connection resets it when a request begins. A body held in memory is charged to the
// client while it is sent (see AnswerRoom); `giveWay` ends the connection when it has to give way.
// One that finds no room waits for it, within AnswerRoom::longestWait in all: holding only its
// connection when the request can be handled again, its formed answer otherwise.
class Response {
public:
    using FormAgain = std::function<ResponseData()>;

    Response(QIODevice* device, const Request& request, SharedRoom::GiveWay giveWay = {});
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    // Writes the status line, the headers (with the default CORS lines and the length line) and
    // starts the body. False when an answer was already sent or the head could not be written.
    bool send(ResponseData answer);
    bool isSent() const { return m_sent; }
    // A deferred answer (ResponseData::later) counts as sent: the connection takes it, starts its
    // work and sends what the work makes with sendDeferred.
    std::shared_ptr<DeferredAnswer> takeDeferred() { return std::move(m_deferred); }
    // An answer that waited for room and is formed again (see formAgainWith) comes back empty,
    // charged: it is formed again under that charge here.
    bool sendDeferred(ResponseData answer);
    // Forgets the previous request's answer; the body limit and the close request stay.
    void reset();
    // How this request's answer is formed again, for a request that has no second effect: its
    // answer gives its body back at once when it finds no room, and waits holding nothing.
    void formAgainWith(FormAgain formAgain) { m_formAgain = std::move(formAgain); }

    // An answer kept aside by a middleware, sent by the final not-found middleware instead of 404.
    void setPending(ResponseData answer) { m_pending = std::move(answer); }
    std::optional<ResponseData> takePending();

    // Queues more of the body while the device holds little; false when the body broke off.
    bool pump();
    bool isStreaming() const { return m_body != nullptr; }

    // The most body bytes this request may send; negative: no limit. Set by headers middlewares.
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }
    qint64 bodyLimit() const { return m_bodyLimit; }

    // The connection ends once the answer is out ("connection: close" goes with the answer).
    void closeConnectionAfterAnswer() { m_closeAfterAnswer = true; }
    bool closesConnection() const { return m_closeAfterAnswer || m_broken; }

    // The client holds the request's body back until it is told to go on (Expect: 100-continue).
    // An answer sent before that closes the connection: the body may still come, or never.
    void holdBodyBack() { m_bodyHeldBack = true; }
    bool holdsBodyBack() const { return m_bodyHeldBack; }
    // Sends the interim "100 Continue" to a client that holds its body back.
    void askForBody();

private:
    QByteArray head(const ResponseData& answer) const;
    bool charge(ResponseData& answer);
    void awaitRoom(ResponseData& answer, RoomHolding holding, std::uint64_t bytes);
    ResponseData formedAgain() const;
    void endBody();
    void prepareStreamedBody(ResponseData& answer);
    bool sendsChunks() const;

    QIODevice* m_device;
    const Request& m_request;
    bool m_sent = false;
    bool m_broken = false;
    bool m_closeAfterAnswer = false;
    bool m_bodyHeldBack = false;
    qint64 m_bodyLimit = -1;
    std::optional<ResponseData> m_pending;
    std::shared_ptr<DeferredAnswer> m_deferred;
    std::unique_ptr<BodyWriter> m_body;
    SharedRoom::GiveWay m_giveWay;
    RoomHolding m_charge;
    FormAgain m_formAgain;
    // The room an answer formed again took while it waited, until it is fitted to that answer.
    RoomHolding m_waited;
    // When the answer's wait for room ends, once it began.
    std::optional<SharedRoom::Clock::time_point> m_roomUntil;
};

}
