/*
 * Gathers the pieces of a message and hands the whole to Logger when the stream is destroyed. Each
 * operator gives append() a small function instead of a text, so a piece is converted only when
 * the level is enabled.
 */
#include "core/logging/LogStream.h"

#include "core/logging/Logger.h"

// The level is compared once: a stream that starts disabled stays so, even if the minimum drops
// meanwhile.
LogStream::LogStream(LogLevel level, qint64 entryId, const QString& moduleTag, bool)
    : m_enabled(level >= Logger::minimumLevel()), m_level(level), m_entryId(entryId), m_moduleTag(moduleTag)
{
}

LogStream::~LogStream()
{
    // A disabled stream has gathered nothing, so it ends here too.
    if (!m_message.isEmpty())
        Logger::writeLogEntry(m_level, m_message, m_entryId, m_moduleTag, Logger::consoleEcho());
}

LogStream& LogStream::operator<<(const char* text)
{
    return append([text] { return QString::fromUtf8(text); });
}

LogStream& LogStream::operator<<(const QString& text)
{
    return append([&text] { return text; });
}

LogStream& LogStream::operator<<(bool value)
{
    return append([value] { return value ? QStringLiteral("true") : QStringLiteral("false"); });
}

LogStream& LogStream::operator<<(char value)
{
    return append([value] { return QString(QLatin1Char(value)); });
}

LogStream& LogStream::operator<<(double value)
{
    // Six significant digits at most: 1234567.0 is written as "1.23457e+06".
    return append([value] { return QString::number(value); });
}

LogStream& LogStream::operator<<(const void* address)
{
    return append([address] { return QString::number(reinterpret_cast<quintptr>(address), 16); });
}
