#pragma once

#include "core/AdmissionRoom.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Dicom {

// The room that the request buffers of waiting connections (RequestBuffer) share, bounded for the
// whole process and shared by the peer addresses as the waiting room is:
// - the first `headBytes` of every request (all of what real peers send, and the head of a TLS
//   request) may take any room left, while the bytes beyond (long requests) never take the last
//   `headRoom`: long requests of some addresses never hold back the heads of others;
// - a read that finds no room waits (its buffer starved) while the address holding most, when it
//   holds more than a whole request beyond the reader's, gives up its oldest buffer: its connection
//   gives way in its waiting room (AdmissionRoom), one at a time, so that long requests of a few
//   addresses cost them their own time only, while addresses holding about as much never trade
//   their requests back and forth. Thread-safe.
class RequestBuffers {
public:
    // Sixty-four requests of the largest size the reader takes; far beyond what real peers wait with.
    static constexpr std::size_t processBound = 64 * 1024 * 1024;
    // Several times a request of 128 presentation contexts.
    static constexpr std::size_t processHeadBytes = 64 * 1024;
    // The heads of 256 requests at once.
    static constexpr std::size_t processHeadRoom = 16 * 1024 * 1024;
    // The largest request the reader takes (DCMTK's limit of an association request).
    static constexpr std::size_t processRequestBytes = 1024 * 1024;

    // Whose bytes a buffer holds: a connection from the address, waiting in the room as `roomId`;
    // no room, a holder that never gives way.
    struct Holder {
        std::string address;
        AdmissionRoom* room = nullptr;
        std::uint64_t roomId = 0;
    };

    RequestBuffers(std::size_t bound, std::size_t headRoom, std::size_t headBytes, std::size_t requestBytes);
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
    // For a reader of the address that found no room: the oldest buffer of the address holding
    // most gives way, when that address holds more than a whole request beyond the reader's and no
    // buffer is giving way already. What gave way (for its log), if any.
    std::optional<AdmissionRoom::GaveWay> makeRoom(const std::string& reader);
    // Whether a head has room for a read.
    bool roomLeft() const;
    // How often room was given back so far: a reader that found none looks again once it grew.
    std::uint64_t givenBack() const;
    std::size_t held() const;

private:
    struct Held {
        Holder holder;
        std::size_t bytes = 0;
        // It was made to give way; its room comes back once its holder closes it.
        bool givingWay = false;
    };

    // The part of a buffer of `bytes` beyond its head.
    std::size_t beyondHead(std::size_t bytes) const;
    void count(Held& held, std::size_t bytes);
    // The address holding most, unless it holds no more than a request beyond `reader`.
    std::optional<std::string> holdingMost(const std::string& reader) const;

    const std::size_t m_bound;
    const std::size_t m_headRoom;
    const std::size_t m_headBytes;
    const std::size_t m_requestBytes;
    mutable std::mutex m_mutex;
    // By id, which grows with each buffer: the first is the oldest.
    std::map<std::uint64_t, Held> m_held;
    std::map<std::string, std::size_t> m_byAddress;
    std::size_t m_bytes = 0;
    std::size_t m_beyondHeads = 0;
    std::uint64_t m_givenBack = 0;
    std::uint64_t m_lastId = 0;
};

}
