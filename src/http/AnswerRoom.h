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
// room and the client's address holds most, the oldest such answer whose client has stalled
// (PeerPace) gives way: its connection is closed (an answer whose head is out can't be changed). A
// client taking its answer at a link's pace is never closed for another's room. Ordinary answers cost nothing, and a
// client alone is served as before: nothing waits while room is left.
class AnswerRoom {
public:
    using Clock = SharedRoom::Clock;

    static constexpr std::int64_t freeBytes = 1024 * 1024;
    // How long an answer waits for room in all before it is refused with 503, unless set; the
    // refusal's Retry-After.
    static constexpr std::chrono::seconds defaultWait{30};

    static SharedRoom& room();
    static std::chrono::milliseconds longestWait();
    static void setLongestWait(std::chrono::milliseconds wait);
    // What the body is charged: nothing up to freeBytes, and never more than the whole room, so that
    // an answer served before is still served.
    static std::uint64_t chargeOf(const BodyWriter& body);
    // Both wait for room on a pool of their own (the connection's thread serves others meanwhile,
    // the answers giving way among them) until `until` at most: when room came, the answer's holding
    // holds `bytes`; else the answer is 503 with Retry-After (at once when the process stops).
    // The answer formed already, sent charged: for a request that can't be handled again.
    static std::shared_ptr<DeferredAnswer> awaitRoom(ResponseData answer, RoomHolding holding, std::uint64_t bytes,
                                                     Clock::time_point until);
    // Room alone, for an answer formed again once it came: what the wait keeps is an empty answer
    // whose charge is the holding.
    static std::shared_ptr<DeferredAnswer> awaitRoom(RoomHolding holding, std::uint64_t bytes, Clock::time_point until);
};

}
