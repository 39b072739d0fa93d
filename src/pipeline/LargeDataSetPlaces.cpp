/*
 * Hands out places through a SharedRoom in which each data set counts as 1: arrive gives the id
 * that take and leave need, and leave is also how a data set whose take failed stops waiting.
 */
#include "pipeline/LargeDataSetPlaces.h"

#include <atomic>
#include <utility>

namespace {

std::atomic<std::chrono::milliseconds::rep>& longestWaitMs()
{
    // Kept as a bare count, 300 s as 300000, so that one thread can set it while others read it.
    static std::atomic<std::chrono::milliseconds::rep> wait{
        std::chrono::milliseconds(LargeDataSetPlaces::defaultLongestWait).count()};
    return wait;
}

}  // namespace

// A place more than the waiting data set's address would hold once served: equal holders never
// push each other out.
LargeDataSetPlaces::LargeDataSetPlaces(std::size_t places) : m_room(SharedRoom::Bounds{places, 1})
{
}

LargeDataSetPlaces& LargeDataSetPlaces::process()
{
    static LargeDataSetPlaces places(processPlaces);
    return places;
}

std::uint64_t LargeDataSetPlaces::arrive(const std::string& address, SharedRoom::GiveWay giveWay)
{
    return m_room.enter(address, std::move(giveWay), 1);
}

bool LargeDataSetPlaces::take(std::uint64_t id, std::chrono::milliseconds wait)
{
    return m_room.take(id, 1, wait);
}

void LargeDataSetPlaces::leave(std::uint64_t id)
{
    m_room.leave(id);
}

std::size_t LargeDataSetPlaces::held() const
{
    return std::size_t(m_room.held());
}

std::chrono::milliseconds LargeDataSetPlaces::longestWait()
{
    return std::chrono::milliseconds(longestWaitMs().load());
}

// A wait already begun keeps its bound, since take gets it by value.
void LargeDataSetPlaces::setLongestWait(std::chrono::milliseconds wait)
{
    longestWaitMs() = wait.count();
}
