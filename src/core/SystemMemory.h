#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// Memory the operating system could still hand out: available physical memory plus free swap.
class SystemMemory {
public:
    // In bytes; nothing when the system does not tell.
    static std::optional<quint64> available();

    // MemAvailable plus SwapFree of a /proc/meminfo text, in bytes; nothing without MemAvailable.
    static std::optional<quint64> fromMeminfo(const QByteArray& meminfo);
};
