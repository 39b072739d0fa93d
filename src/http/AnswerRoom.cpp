#include "http/AnswerRoom.h"

#include "core/PeerBytes.h"
#include "core/ProcessStop.h"
#include "http/BodyWriter.h"
#include "http/DeferredAnswer.h"
#include "http/ResponseData.h"

#include <QString>
#include <QThreadPool>

#include <algorithm>
#include <utility>

namespace Http {

namespace {

// Each thread only waits: many answers may wait at once.
constexpr int waitingThreads = 64;

QThreadPool& waitingPool()
{
    static QThreadPool& pool = []() -> QThreadPool& {
        static QThreadPool made;
        made.setMaxThreadCount(waitingThreads);
        return made;
    }();
    return pool;
}

struct Waiting {
    ResponseData answer;
    RoomHolding holding;
};

}  // namespace

SharedRoom& AnswerRoom::room()
{
    return PeerBytes::process();
}

std::uint64_t AnswerRoom::chargeOf(const BodyWriter& body)
{
    const std::int64_t held = body.heldBytes();
    if (held <= freeBytes)
        return 0;
    return std::min(std::uint64_t(held), room().total());
}

std::shared_ptr<DeferredAnswer> AnswerRoom::awaitRoom(ResponseData answer, RoomHolding holding, std::uint64_t bytes)
{
    // A deferred answer's work is copied: what it moves on is shared.
    auto waiting = std::make_shared<Waiting>(Waiting{std::move(answer), std::move(holding)});
    return std::make_shared<DeferredAnswer>(waitingPool(), [waiting, bytes] {
        // A stop waits for no answer.
        if (!waiting->holding.take(bytes, wait, [] { return ProcessStop::begun(); }))
            return ResponseData::serviceUnavailable(
                wait.count(), QStringLiteral("no room for this answer while other clients read theirs"));
        waiting->answer.charge = std::move(waiting->holding);
        return std::move(waiting->answer);
    });
}

}
