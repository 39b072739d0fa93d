#pragma once

#include "dimse/transport/RequestBuffers.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Dicom {

// The bytes of a waiting connection's association request taken in ahead of the task that reads
// it: a plain request taken off its socket once it is longer than a socket holds back, or a TLS
// request as it is decrypted. So a request waits until it is whole at the cost of its socket and
// these bytes, never of a task. The buffers share the room of RequestBuffers: a request that
// finds no room waits (starved) until some is given back. Reads on one thread at a time.
class RequestBuffer {
public:
    // At most this much is read at once.
    static constexpr std::size_t chunk = 16 * 1024;
    // Reads up to `most` bytes into `into` (as recv or SSL_read): what came, below 1 when nothing.
    using Read = std::function<long(char* into, std::size_t most)>;

    explicit RequestBuffer(const RequestBuffers::Holder& holder = {},
                           RequestBuffers& buffers = RequestBuffers::process());
    ~RequestBuffer();
    RequestBuffer(const RequestBuffer&) = delete;
    RequestBuffer& operator=(const RequestBuffer&) = delete;

    // One read of at most `most` bytes onto the end: what `read` returned; nothing (and no read)
    // while the room leaves none.
    std::optional<long> readSome(std::size_t most, const Read& read);
    // Takes off the socket, without blocking, what it holds until the buffer holds `wanted` bytes.
    void takeFrom(int socket, std::size_t wanted);
    const std::string& bytes() const { return m_bytes; }
    // The room had none for the last read.
    bool starved() const { return m_starved; }
    // Gives the bytes up to their reader: the buffer is empty again and its room given back.
    std::string take();

    // Hands a plain connection's buffer with its socket to our transport layer on this thread: the
    // layer's next connection of that socket reads its bytes first. An offer of none withdraws the
    // last one.
    static void offer(int socket, std::shared_ptr<RequestBuffer> buffer);
    // The bytes offered with the socket (taken), none when there is no such offer.
    static std::string offered(int socket);

private:
    RequestBuffers& m_buffers;
    const std::uint64_t m_id;
    std::string m_bytes;
    bool m_starved = false;
};

}
