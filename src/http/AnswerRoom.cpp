/*
 * Makes answers wait for their share of the process's room of bytes without blocking the thread
 * that serves the connection. Both forms of awaitRoom pack an answer and its holding into one
 * shared Waiting, and the deferred work blocks in fit() on a pool thread. When the bytes fit, the
 * holding moves into the answer's charge, so the room goes with the answer from then on; otherwise
 * a 503 takes the answer's place.
 */
#include "http/AnswerRoom.h"

#include "core/PeerBytes.h"
#include "core/ProcessStop.h"
#include "http/BodyWriter.h"
#include "http/DeferredAnswer.h"
#include "http/ResponseData.h"

#include <QString>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <utility>

namespace Http {

namespace {

// Each thread only waits: many answers may wait at once.
constexpr int waitingThreads = 64;

// Separate from Qt's global pool, whose threads these blocking waits would otherwise use up.
QThreadPool& waitingPool()
{
    // The limit is set inside the static's initializer, so it is in place before any caller gets
    // the pool.
    static QThreadPool& pool = []() -> QThreadPool& {
        static QThreadPool made;
        made.setMaxThreadCount(waitingThreads);
        return made;
    }();
    return pool;
}

std::atomic<std::chrono::milliseconds::rep>& longestWaitMs()
{
    static std::atomic<std::chrono::milliseconds::rep> wait{std::chrono::milliseconds(AnswerRoom::defaultWait).count()};
    return wait;
}

struct Waiting {
    ResponseData answer;
    RoomHolding holding;
};

std::shared_ptr<DeferredAnswer> awaitRoomFor(Waiting waiting, std::uint64_t bytes, AnswerRoom::Clock::time_point until)
{
    // A deferred answer's work is copied: what it moves on is shared.
    auto shared = std::make_shared<Waiting>(std::move(waiting));
    return std::make_shared<DeferredAnswer>(waitingPool(), [shared, bytes, until] {
        // `until` is a point in time, so time spent queued for a pool thread counts too; work that
        // starts late has a negative remainder, raised to zero below.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - AnswerRoom::Clock::now());
        // A stop waits for no answer.
        if (!shared->holding.fit(bytes, std::max(left, std::chrono::milliseconds(0)),
                                 [] { return ProcessStop::begun(); }))
            return ResponseData::serviceUnavailable(
                AnswerRoom::defaultWait.count(),
                QStringLiteral("no room for this answer while other clients read theirs"));
        shared->answer.charge = std::move(shared->holding);
        return std::move(shared->answer);
    });
}

}  // namespace

SharedRoom& AnswerRoom::room()
{
    return PeerBytes::process();
}

std::chrono::milliseconds AnswerRoom::longestWait()
{
    return std::chrono::milliseconds(longestWaitMs().load());
}

void AnswerRoom::setLongestWait(std::chrono::milliseconds wait)
{
    longestWaitMs() = wait.count();
}

// The limit is a threshold, not an allowance: a body of exactly 1 MiB costs nothing, one byte more
// is charged for all its 1048577 bytes.
std::uint64_t AnswerRoom::chargeOf(const BodyWriter& body)
{
    const std::int64_t held = body.heldBytes();
    if (held <= freeBytes)
        return 0;
    return std::min(std::uint64_t(held), room().total());
}

std::shared_ptr<DeferredAnswer> AnswerRoom::awaitRoom(ResponseData answer, RoomHolding holding, std::uint64_t bytes,
                                                      Clock::time_point until)
{
    return awaitRoomFor(Waiting{std::move(answer), std::move(holding)}, bytes, until);
}

std::shared_ptr<DeferredAnswer> AnswerRoom::awaitRoom(RoomHolding holding, std::uint64_t bytes, Clock::time_point until)
{
    return awaitRoomFor(Waiting{ResponseData(), std::move(holding)}, bytes, until);
}

}
