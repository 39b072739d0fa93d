#include "dimse/transport/RequestBuffers.h"

#include <utility>

namespace Dicom {

// A head beyond: addresses holding about as much (floods of heads of one size) do not make each
// other give way at every turn.
RequestBuffers::RequestBuffers(std::size_t bound, std::size_t headRoom, std::size_t headBytes,
                               std::function<Clock::time_point()> now)
    : m_room(SharedRoom::Bounds{bound, headBytes, headBytes, headRoom, claimTime}, std::move(now))
{
}

RequestBuffers& RequestBuffers::process()
{
    static RequestBuffers buffers(processBound, processHeadRoom, processHeadBytes);
    return buffers;
}

// Its connection gives way in its waiting room: what gave way is kept for makeRoom(), under whose
// call alone a buffer gives way.
std::uint64_t RequestBuffers::enter(const Holder& holder)
{
    if (holder.room == nullptr)
        return m_room.enter(holder.address);
    return m_room.enter(holder.address, [this, holder](const std::string& reader) {
        m_gone = holder.room->giveWayFor(holder.roomId, reader);
        return m_gone.has_value();
    });
}

void RequestBuffers::leave(std::uint64_t id)
{
    m_room.leave(id);
}

bool RequestBuffers::reserve(std::uint64_t id, std::size_t size)
{
    return m_room.reserve(id, size);
}

void RequestBuffers::giveBack(std::uint64_t id, std::size_t size)
{
    m_room.giveBack(id, size);
}

std::optional<AdmissionRoom::GaveWay> RequestBuffers::makeRoom(const std::string& reader, std::size_t starved)
{
    const std::lock_guard<std::mutex> lock(m_makingRoom);
    m_gone.reset();
    if (!m_room.makeRoom(reader, 0, starved))
        return std::nullopt;
    return std::exchange(m_gone, std::nullopt);
}

bool RequestBuffers::roomLeft() const
{
    return m_room.roomLeft();
}

std::uint64_t RequestBuffers::givenBack() const
{
    return m_room.givenBack();
}

std::size_t RequestBuffers::held() const
{
    return std::size_t(m_room.held());
}

}
