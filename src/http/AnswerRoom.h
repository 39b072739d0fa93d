#pragma once

#include "core/RoomHolding.h"
#include "core/SharedRoom.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace Http {

class BodyWriter;
class DeferredAnswer;
struct ResponseData;

// The room an answer's body takes while its client reads it at its own pace. A body held in memory
// above `freeBytes` is charged to the client's address in the room of bytes kept for peers
// (PeerBytes), beside the DICOM side's converted files and kept identifiers: one address's slow
// readers, over whichever protocol, keep its share, never another's. When another address needs
// room and the client's address holds most, the oldest such answer gives way: its connection is
// closed (an answer whose head is out can't be changed). Ordinary answers cost nothing, and a
// client alone is served as before: nothing waits while room is left.
class AnswerRoom {
public:
    static constexpr std::int64_t freeBytes = 1024 * 1024;
    // How long an answer waits for room before it is refused with 503.
    static constexpr std::chrono::seconds wait{30};

    static SharedRoom& room();
    // What the body is charged: nothing up to freeBytes, and never more than the whole room, so that
    // an answer served before is still served.
    static std::uint64_t chargeOf(const BodyWriter& body);
    // The answer, charged once room came within `wait` (made on a pool of its own, so that the
    // connection's thread serves others meanwhile, the answers giving way among them); else 503
    // with Retry-After (at once when the process stops).
    static std::shared_ptr<DeferredAnswer> awaitRoom(ResponseData answer, RoomHolding holding, std::uint64_t bytes);
};

}
