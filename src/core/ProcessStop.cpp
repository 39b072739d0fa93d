/*
 * Records in process-wide atomics when the stop began and how many tasks were left running, so
 * that any thread can ask.
 */
#include "core/ProcessStop.h"

#include <algorithm>
#include <atomic>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> stopBegun{false};
std::atomic<Clock::rep> begunAt{0};
std::atomic<int> tasksLeftRunning{0};

}  // namespace

void ProcessStop::begin()
{
    // Only the first call sets the time; a repeated one must not lengthen the grace.
    if (!stopBegun.exchange(true))
        begunAt = Clock::now().time_since_epoch().count();
}

bool ProcessStop::begun()
{
    return stopBegun.load(std::memory_order_relaxed);
}

void ProcessStop::resume()
{
    stopBegun = false;
}

std::chrono::milliseconds ProcessStop::sinceBegun()
{
    if (!begun())
        return std::chrono::milliseconds(0);
    const Clock::time_point at{Clock::duration(begunAt.load())};
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at);
}

int ProcessStop::waitLeftMs()
{
    if (!begun())
        return -1;
    // 500 ms into the stop 1500 are left; past 2000 ms it is 0, since a negative value would mean
    // no bound.
    return int(std::max(grace - sinceBegun(), std::chrono::milliseconds(0)).count());
}

void ProcessStop::leaveRunning(int count)
{
    tasksLeftRunning += count;
}

int ProcessStop::leftRunning()
{
    return tasksLeftRunning.load();
}
