#pragma once

#include "core/AdmissionRoom.h"
#include "core/SharedRoom.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace Dicom {

// The room that the request buffers of waiting connections (RequestBuffer) share, bounded for the
// whole process and shared by the peer addresses as the waiting room is:
// - the first `headBytes` of every request (all of what real peers send, and the head of a TLS
//   request) may take any room left, while the bytes beyond (long requests) never take the last
//   `headRoom`: long requests of some addresses never hold back the heads of others;
// - the room is shared max-min by address: a read that finds no room waits (its buffer starved)
//   while the address holding most, when it holds more than a head beyond the reader's, gives up
//   its oldest buffer (its connection gives way in its waiting room, AdmissionRoom), and the room
//   that buffer gives back is kept for the reader's address for `claimTime`, so that a flood
//   refilling at once does not take it first. Each starved request has one buffer giving way for
//   it at a time, so a reader costs the others one buffer per starvation. So an address holding
//   less than the others always finds room, and only a request longer than the room divided among
//   the addresses holding it can be held back. The process's SharedRoom of request bytes.
//   Thread-safe.
class RequestBuffers {
public:
    // Sixty-four requests of the largest size the reader takes; far beyond what real peers wait with.
    static constexpr std::size_t processBound = 64 * 1024 * 1024;
    // Several times a request of 128 presentation contexts.
    static constexpr std::size_t processHeadBytes = 64 * 1024;
    // The heads of 256 requests at once.
    static constexpr std::size_t processHeadRoom = 16 * 1024 * 1024;
    // How long the room a buffer gave back for a reader's address is kept for it: the reader looks
    // again within a turn of its poller.
    static constexpr std::chrono::milliseconds claimTime{1000};

    // Whose bytes a buffer holds: a connection from the address, waiting in the room as `roomId`;
    // no room, a holder that never gives way.
    struct Holder {
        std::string address;
        AdmissionRoom* room = nullptr;
        std::uint64_t roomId = 0;
    };

    using Clock = std::chrono::steady_clock;

    RequestBuffers(std::size_t bound, std::size_t headRoom, std::size_t headBytes,
                   std::function<Clock::time_point()> now = Clock::now);
    RequestBuffers(const RequestBuffers&) = delete;
    RequestBuffers& operator=(const RequestBuffers&) = delete;

    // The process's buffers, which every port's poller shares.
    static RequestBuffers& process();

    // A buffer of the holder's, empty; what the others take.
    std::uint64_t enter(const Holder& holder);
    // The buffer ends: its room is given back.
    void leave(std::uint64_t id);
    // Room for `size` more bytes of the buffer; false (nothing taken) when there is none.
    bool reserve(std::uint64_t id, std::size_t size);
    void giveBack(std::uint64_t id, std::size_t size);
    // For a reader of the address that found no room, `starved` of its address's requests starved
    // in all: the oldest buffer of the address holding most gives way, when that address holds more
    // than a head beyond the reader's and fewer than `starved` give way, or were given back, for
    // the reader's address already. What gave way (for its log), if any.
    std::optional<AdmissionRoom::GaveWay> makeRoom(const std::string& reader, std::size_t starved = 1);
    // Whether a head has room for a read.
    bool roomLeft() const;
    // How often room was given back so far: a reader that found none looks again once it grew.
    std::uint64_t givenBack() const;
    std::size_t held() const;

private:
    SharedRoom m_room;
    // makeRoom() one at a time: the give-way it causes leaves what gave way here.
    std::mutex m_makingRoom;
    std::optional<AdmissionRoom::GaveWay> m_gone;
};

}
