/*
 * Collects a request's bytes against room reserved in RequestBuffers. readSome() reserves before
 * it reads and returns what the read left unfilled, so between calls the room held equals the size
 * of m_bytes; takeFrom() repeats this on a plain socket, and take() empties both. offer() and
 * offered() pass a buffer along within one thread through a single slot, where a new offer
 * replaces the last.
 */
#include "dimse/transport/RequestBuffer.h"

#include <algorithm>
#include <utility>

#include <sys/socket.h>

namespace Dicom {

namespace {

thread_local int offeredBufferSocket = -1;
thread_local std::shared_ptr<RequestBuffer> offeredBuffer;

}  // namespace

RequestBuffer::RequestBuffer(const RequestBuffers::Holder& holder, RequestBuffers& buffers)
    : m_buffers(buffers), m_id(buffers.enter(holder))
{
}

RequestBuffer::~RequestBuffer()
{
    m_buffers.leave(m_id);
}

std::optional<long> RequestBuffer::readSome(std::size_t most, const Read& read)
{
    const std::size_t reserved = std::min(most, chunk);
    m_starved = !m_buffers.reserve(m_id, reserved);
    if (m_starved)
        return std::nullopt;
    // Read aside: a read that brings nothing (a silent connection's) leaves the buffer unallocated.
    char bytes[chunk];
    const long count = read(bytes, reserved);
    const std::size_t kept = count > 0 ? std::min(std::size_t(count), reserved) : 0;
    m_bytes.append(bytes, kept);
    // With 16384 bytes reserved and 1000 read, 15384 go back; a close or an error gives back all.
    m_buffers.giveBack(m_id, reserved - kept);
    return count;
}

void RequestBuffer::takeFrom(int socket, std::size_t wanted)
{
    const Read receive
        = [socket](char* into, std::size_t most) { return long(::recv(socket, into, most, MSG_DONTWAIT)); };
    while (m_bytes.size() < wanted) {
        const std::optional<long> count = readSome(wanted - m_bytes.size(), receive);
        // No room, no data yet, a close and an error all end the loop; starved() tells the first
        // apart.
        if (!count || *count <= 0)
            return;
    }
}

std::string RequestBuffer::take()
{
    m_buffers.giveBack(m_id, m_bytes.size());
    return std::exchange(m_bytes, std::string());
}

void RequestBuffer::offer(int socket, std::shared_ptr<RequestBuffer> buffer)
{
    offeredBufferSocket = socket;
    offeredBuffer = std::move(buffer);
}

std::string RequestBuffer::offered(int socket)
{
    if (offeredBuffer == nullptr || offeredBufferSocket != socket)
        return {};
    const std::shared_ptr<RequestBuffer> buffer = std::exchange(offeredBuffer, nullptr);
    offeredBufferSocket = -1;
    return buffer->take();
}

}
