#include "core/PixelMemory.h"

#include <utility>

PixelMemory::Lease::Lease(Lease&& other) noexcept
    : m_memory(std::exchange(other.m_memory, nullptr)), m_bytes(std::exchange(other.m_bytes, 0))
{
}

PixelMemory::Lease& PixelMemory::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        giveBack();
        m_memory = std::exchange(other.m_memory, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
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
        m_memory->giveBack(m_bytes);
    m_memory = nullptr;
    m_bytes = 0;
}

PixelMemory::PixelMemory(std::uint64_t totalBytes, std::uint64_t frameBytes) : m_total(totalBytes), m_frame(frameBytes)
{
}

PixelMemory& PixelMemory::process()
{
    static PixelMemory memory;
    return memory;
}

void PixelMemory::setBounds(std::uint64_t totalBytes, std::uint64_t frameBytes)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_total = totalBytes;
        m_frame = frameBytes;
    }
    m_freed.notify_all();
}

std::uint64_t PixelMemory::totalBytes() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
}

std::uint64_t PixelMemory::frameBytes() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_frame;
}

std::optional<PixelMemory::Lease> PixelMemory::take(std::uint64_t bytes, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (bytes > m_total)
        return std::nullopt;
    const bool room = m_freed.wait_for(lock, wait, [&] { return bytes <= m_total && m_held + bytes <= m_total; });
    if (!room)
        return std::nullopt;
    m_held += bytes;
    return Lease(this, bytes);
}

std::uint64_t PixelMemory::held() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

void PixelMemory::giveBack(std::uint64_t bytes)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_held -= bytes;
    }
    m_freed.notify_all();
}
