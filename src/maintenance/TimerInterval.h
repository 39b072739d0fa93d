#pragma once

#include <QtGlobal>

// The milliseconds of a timer set in larger units (seconds, hours) by a setting: a count below 1
// means the default count, and a product beyond what a timer takes is cut to the longest interval.
int timerIntervalMs(int count, int defaultCount, qint64 msPerUnit);
