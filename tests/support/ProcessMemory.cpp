#include "support/ProcessMemory.h"

#include <QFile>

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

qint64 highestResidentBytesUntilDone(const std::vector<std::unique_ptr<QProcess>>& processes)
{
    constexpr int sampleMs = 20;
    qint64 highest = residentBytes();
    for (bool running = true; running;) {
        highest = qMax(highest, residentBytes());
        running = false;
        for (const auto& process : processes) {
            if (process->state() != QProcess::NotRunning && !process->waitForFinished(sampleMs))
                running = true;
        }
    }
    return highest;
}
