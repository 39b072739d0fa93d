/*
 * Reads the kernel's memory figures anew at each call and adds them up; reading and parsing are
 * separate, so the sum can be had from any text.
 */
#include "core/SystemMemory.h"

#include <QFile>
#include <QList>

namespace {

constexpr quint64 bytesPerKilobyte = 1024;

// The kilobytes of one "Name:   123 kB" line, nothing when the line is not there.
std::optional<quint64> kilobytes(const QByteArray& meminfo, const QByteArray& name)
{
    for (const QByteArray& line : meminfo.split('\n')) {
        // The colon keeps a longer name that starts the same from matching.
        if (!line.startsWith(name + ':'))
            continue;
        // "MemAvailable:   2048 kB" becomes "2048" and "kB"; an empty first field fails the
        // conversion.
        const QList<QByteArray> fields = line.mid(name.size() + 1).simplified().split(' ');
        bool ok = false;
        const quint64 value = fields.value(0).toULongLong(&ok);
        return ok ? std::optional<quint64>(value) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<quint64> SystemMemory::available()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fromMeminfo(meminfo.readAll());
}

std::optional<quint64> SystemMemory::fromMeminfo(const QByteArray& meminfo)
{
    const std::optional<quint64> physical = kilobytes(meminfo, "MemAvailable");
    if (!physical)
        return std::nullopt;
    // Without a SwapFree line swap counts as 0: 2048 kB alone gives 2097152 bytes.
    return (*physical + kilobytes(meminfo, "SwapFree").value_or(0)) * bytesPerKilobyte;
}
