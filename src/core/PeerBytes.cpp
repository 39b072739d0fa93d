#include "core/PeerBytes.h"

#include "core/PeerPace.h"

#include <QStorageInfo>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<std::uint64_t>& mostHeld()
{
    static std::atomic<std::uint64_t> total{PeerBytes::defaultTotal};
    return total;
}

}  // namespace

SharedRoom& PeerBytes::process()
{
    SharedRoom::Bounds bounds{defaultTotal, defaultTotal / marginShare};
    bounds.overdraft = true;
    // A stalled holder gives way first: past the room only beside peers that still move. A stall
    // shows a span after the first look at a holding, and as much again is left for a busy machine.
    bounds.overdraftAfter = 2 * PeerPace::span;
    static SharedRoom room(bounds);
    return room;
}

// A disk whose free space can't be read leaves the total as it is. However full the disk, a few data
// sets of the largest size fit, as they did before the room.
SharedRoom& PeerBytes::fittedTo(const QString& folder)
{
    SharedRoom& room = process();
    const QStorageInfo disk(folder);
    if (!disk.isValid() || disk.bytesAvailable() <= 0)
        return room;
    const std::uint64_t free = std::uint64_t(disk.bytesAvailable()) + room.held();
    resize(room, std::min(mostHeld().load(), std::max(leastTotal, free / 2)));
    return room;
}

void PeerBytes::setTotal(std::uint64_t total)
{
    mostHeld() = total;
    resize(process(), total);
}

void PeerBytes::resize(SharedRoom& room, std::uint64_t total)
{
    room.setTotal(total);
    room.setMargin(total / marginShare);
}
