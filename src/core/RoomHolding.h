#pragma once

#include "core/SharedRoom.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// A holding in a SharedRoom for as long as this lives: entered when made, left when it goes.
// Move-only.
class RoomHolding {
public:
    RoomHolding() = default;
    RoomHolding(SharedRoom& room, const std::string& address, SharedRoom::GiveWay giveWay = {});
    RoomHolding(RoomHolding&& other) noexcept;
    RoomHolding& operator=(RoomHolding&& other) noexcept;
    RoomHolding(const RoomHolding&) = delete;
    RoomHolding& operator=(const RoomHolding&) = delete;
    ~RoomHolding();

    // See SharedRoom::take(); false without a room.
    bool take(std::uint64_t size, std::chrono::milliseconds wait, const std::function<bool()>& abandoned = {});
    // Gives back `size` of what it holds; the holding stays.
    void giveBack(std::uint64_t size);
    // Takes over up to `size` of what `other`, a holding of the same address in the same room, holds
    // (see SharedRoom::pass); what it took.
    std::uint64_t takeFrom(RoomHolding& other, std::uint64_t size);
    // Makes it hold `size`: what it holds beyond is given back, what it lacks taken as take() takes
    // it (false, nothing more taken, when that fails).
    bool fit(std::uint64_t size, std::chrono::milliseconds wait, const std::function<bool()>& abandoned = {});
    // Whether it was made to give way.
    bool gaveWay() const;
    std::uint64_t bytes() const;
    explicit operator bool() const { return m_room != nullptr; }

private:
    void leave();

    SharedRoom* m_room = nullptr;
    std::uint64_t m_id = 0;
};
