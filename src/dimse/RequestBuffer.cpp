/*
 * Moves the first bytes of a waiting connection off its socket into memory and hands them on to
 * whoever reads the request. Bytes are reserved in one count for the whole process before they are
 * read, and given back when they are taken out or the buffer is destroyed. The handover goes
 * through a slot of the current thread: offer() fills it and offered() empties it, so both must
 * run on the same thread.
 */
#include "dimse/RequestBuffer.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include <sys/socket.h>

namespace Dicom {

namespace {

std::atomic<std::size_t> heldInAll{0};

thread_local int offeredBufferSocket = -1;
thread_local std::shared_ptr<RequestBuffer> offeredBuffer;

bool reserve(std::size_t size)
{
    std::size_t held = heldInAll.load();
    // A failed exchange reloads `held`, so the bound is checked again against what other threads
    // reserved meanwhile.
    do {
        if (held + size > RequestBuffer::processBound)
            return false;
    } while (!heldInAll.compare_exchange_weak(held, held + size));
    return true;
}

void giveBack(std::size_t size)
{
    heldInAll -= size;
}

}  // namespace

RequestBuffer::~RequestBuffer()
{
    giveBack(m_bytes.size());
}

std::optional<long> RequestBuffer::readSome(std::size_t most, const Read& read)
{
    const std::size_t reserved = std::min(most, chunk);
    m_starved = !reserve(reserved);
    if (m_starved)
        return std::nullopt;
    // Read aside: a read that brings nothing (a silent connection's) leaves the buffer unallocated.
    char bytes[chunk];
    const long count = read(bytes, reserved);
    // End of stream (0) and errors (negative) keep nothing, and the whole reservation goes back;
    // with 100 bytes reserved and 30 read, 70 go back.
    const std::size_t kept = count > 0 ? std::min(std::size_t(count), reserved) : 0;
    m_bytes.append(bytes, kept);
    giveBack(reserved - kept);
    return count;
}

void RequestBuffer::takeFrom(int socket, std::size_t wanted)
{
    const Read receive
        = [socket](char* into, std::size_t most) { return long(::recv(socket, into, most, MSG_DONTWAIT)); };
    while (m_bytes.size() < wanted) {
        const std::optional<long> count = readSome(wanted - m_bytes.size(), receive);
        if (!count || *count <= 0)
            return;
    }
}

std::string RequestBuffer::take()
{
    giveBack(m_bytes.size());
    return std::exchange(m_bytes, std::string());
}

bool RequestBuffer::roomLeft()
{
    return heldInAll.load() + chunk <= processBound;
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
    // Emptying the slot first means a second call for the same socket gets an empty string.
    const std::shared_ptr<RequestBuffer> buffer = std::exchange(offeredBuffer, nullptr);
    offeredBufferSocket = -1;
    return buffer->take();
}

}
