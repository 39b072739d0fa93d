/*
 * Turns a count of time units into a capped interval in milliseconds.
 */
#include "maintenance/TimerInterval.h"

#include <limits>

int timerIntervalMs(int count, int defaultCount, qint64 msPerUnit)
{
    const qint64 units = count < 1 ? defaultCount : count;
    // The product is 64 bits wide, so the cap sees its true size: 30 units of 86400000 ms make
    // 2592000000, which becomes 2147483647.
    return int(qMin<qint64>(units * msPerUnit, std::numeric_limits<int>::max()));
}
