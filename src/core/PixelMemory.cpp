/*
 * Bounds the memory of decoded pixels by handing out leases over a shared room. take() enters the
 * room under the thread's peer address and gets an id; the lease carries that id, grows under it
 * and leaves the room with it when destroyed. The memory must outlive its leases, which point back
 * to it.
 */
#include "core/PixelMemory.h"

#include "core/PeerOnThread.h"

#include <algorithm>
#include <utility>

PixelMemory::Lease::Lease(Lease&& other) noexcept
    : m_memory(std::exchange(other.m_memory, nullptr)),
      m_bytes(std::exchange(other.m_bytes, 0)),
      m_id(std::exchange(other.m_id, 0))
{
}

PixelMemory::Lease& PixelMemory::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        // What this lease held goes back before its id is overwritten, or those bytes would stay
        // charged.
        giveBack();
        m_memory = std::exchange(other.m_memory, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

PixelMemory::Lease::~Lease()
{
    giveBack();
}

void PixelMemory::Lease::giveBack()
{
    if (m_memory != nullptr)
        m_memory->giveBack(m_id);
    m_memory = nullptr;
    m_bytes = 0;
    m_id = 0;
}

bool PixelMemory::Lease::grow(std::uint64_t more) const
{
    // Taken under the same id, so giveBack() returns it with the grant; m_bytes stays the first
    // grant. An empty lease can't grow.
    return m_memory != nullptr && m_memory->m_room.take(m_id, more, m_memory->m_growthWait);
}

std::uint64_t PixelMemory::Lease::ceiling() const
{
    // With a 256 MiB frame bound, a 40 MiB grant may grow to 1 GiB, while one of 1.5 GiB stays at
    // 1.5 GiB.
    return m_memory == nullptr ? m_bytes : std::max(m_bytes, ceilingFrames * m_memory->frameBytes());
}

// Grants give way to no one: a request holds its pixels while the server decodes or draws them.
PixelMemory::PixelMemory(std::uint64_t totalBytes, std::uint64_t frameBytes, std::chrono::milliseconds growthWait)
    : m_room(SharedRoom::Bounds{totalBytes}), m_frame(frameBytes), m_growthWait(growthWait)
{
}

PixelMemory& PixelMemory::process()
{
    static PixelMemory memory;
    return memory;
}

void PixelMemory::setBounds(std::uint64_t totalBytes, std::uint64_t frameBytes)
{
    m_frame = frameBytes;
    m_room.setTotal(totalBytes);
}

std::uint64_t PixelMemory::totalBytes() const
{
    return m_room.total();
}

std::uint64_t PixelMemory::frameBytes() const
{
    return m_frame;
}

std::optional<PixelMemory::Lease> PixelMemory::take(std::uint64_t bytes, std::chrono::milliseconds wait)
{
    const std::uint64_t id = m_room.enter(PeerOnThread::address());
    if (!m_room.take(id, bytes, wait)) {
        // The id was entered before the wait, so a refused request must leave the room again.
        m_room.leave(id);
        return std::nullopt;
    }
    return Lease(this, bytes, id);
}

std::uint64_t PixelMemory::held() const
{
    return m_room.held();
}

void PixelMemory::giveBack(std::uint64_t id)
{
    m_room.leave(id);
}
