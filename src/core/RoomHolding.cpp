/*
 * Ties one entry in a SharedRoom to an object's lifetime: the constructor enters, the destructor
 * leaves, and the calls between go to the room under the id it handed out. Moving hands over room
 * and id and empties the source, which then holds nothing and has nothing to leave. The room is
 * kept by pointer, so it must outlive the holding.
 */
#include "core/RoomHolding.h"

#include <utility>

RoomHolding::RoomHolding(SharedRoom& room, const std::string& address, SharedRoom::GiveWay giveWay)
    : m_room(&room), m_id(room.enter(address, std::move(giveWay)))
{
}

RoomHolding::RoomHolding(RoomHolding&& other) noexcept
    : m_room(std::exchange(other.m_room, nullptr)), m_id(std::exchange(other.m_id, 0))
{
}

RoomHolding& RoomHolding::operator=(RoomHolding&& other) noexcept
{
    if (this != &other) {
        // The old entry is left first, or its bytes would stay charged with no id left to free
        // them.
        leave();
        m_room = std::exchange(other.m_room, nullptr);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

RoomHolding::~RoomHolding()
{
    leave();
}

bool RoomHolding::take(std::uint64_t size, std::chrono::milliseconds wait, const std::function<bool()>& abandoned)
{
    return m_room != nullptr && m_room->take(m_id, size, wait, abandoned);
}

void RoomHolding::giveBack(std::uint64_t size)
{
    if (m_room != nullptr && size > 0)
        m_room->giveBack(m_id, size);
}

std::uint64_t RoomHolding::takeFrom(RoomHolding& other, std::uint64_t size)
{
    if (m_room == nullptr || other.m_room != m_room)
        return 0;
    return m_room->pass(other.m_id, m_id, size);
}

bool RoomHolding::fit(std::uint64_t size, std::chrono::milliseconds wait, const std::function<bool()>& abandoned)
{
    // Holding 10, fit(4) gives back 6 and fit(15) takes 5 more; at exactly 10, giveBack(0) does
    // nothing.
    const std::uint64_t held = bytes();
    if (held >= size) {
        giveBack(held - size);
        return true;
    }
    return take(size - held, wait, abandoned);
}

bool RoomHolding::gaveWay() const
{
    return m_room != nullptr && m_room->gaveWay(m_id);
}

std::uint64_t RoomHolding::bytes() const
{
    return m_room == nullptr ? 0 : m_room->heldIn(m_id);
}

void RoomHolding::leave()
{
    if (m_room != nullptr)
        m_room->leave(m_id);
    m_room = nullptr;
    m_id = 0;
}
