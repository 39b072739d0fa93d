#pragma once

#include <QProcess>

#include <memory>
#include <vector>

// The memory this test process (and the servers it runs on its threads) holds: VmRSS.
qint64 residentBytes();
// The address space this process maps: VmSize.
qint64 mappedBytes();
// The highest resident memory of this process since the last call (VmHWM, reset through
// /proc/self/clear_refs), or since it started; 0 when the system doesn't tell.
qint64 peakResidentBytesSinceLastCall();
// The highest resident memory seen, sampled every few milliseconds, until every process has ended.
qint64 highestResidentBytesUntilDone(const std::vector<std::unique_ptr<QProcess>>& processes);
