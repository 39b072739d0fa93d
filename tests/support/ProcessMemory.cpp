/*
 * Reads this process's memory figures from Linux's /proc, for tests that limit memory use; a
 * figure that can't be read is 0.
 */
#include "support/ProcessMemory.h"

#include <QFile>

namespace {

// A "Vm...:" line of /proc/self/status in bytes.
qint64 statusBytes(const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The kernel gives kB: "VmRSS: 1234 kB" yields 1234 * 1024 = 1263616.
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

}  // namespace

qint64 residentBytes()
{
    return statusBytes("VmRSS:");
}

qint64 mappedBytes()
{
    return statusBytes("VmSize:");
}

qint64 peakResidentBytesSinceLastCall()
{
    const qint64 peak = statusBytes("VmHWM:");
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 resets the kernel's peak to the current resident size. The peak is read before
    // this, or it would be lost.
    if (reset.open(QIODevice::WriteOnly))
        reset.write("5");
    return peak;
}

qint64 highestResidentBytesUntilDone(const std::vector<std::unique_ptr<QProcess>>& processes)
{
    constexpr int sampleMs = 20;
    qint64 highest = residentBytes();
    for (bool running = true; running;) {
        highest = qMax(highest, residentBytes());
        running = false;
        for (const auto& process : processes) {
            // Waiting also paces the sampling: each running process can take up to 20 ms, so three
            // of them space the samples by up to 60 ms. The memory measured is this process's own,
            // not theirs.
            if (process->state() != QProcess::NotRunning && !process->waitForFinished(sampleMs))
                running = true;
        }
    }
    return highest;
}
