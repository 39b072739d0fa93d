#include "core/logging/LogStream.h"

#include "core/logging/Logger.h"

LogStream::LogStream(LogLevel level, qint64 entryId, const QString& moduleTag, bool)
    : m_level(level), m_entryId(entryId), m_moduleTag(moduleTag)
{
}

LogStream::~LogStream()
{
    if (!m_message.isEmpty())
        Logger::writeLogEntry(m_level, m_message, m_entryId, m_moduleTag, Logger::consoleEcho());
}

LogStream& LogStream::operator<<(const char* text)
{
    m_message += QString::fromUtf8(text);
    return *this;
}

LogStream& LogStream::operator<<(const QString& text)
{
    m_message += text;
    return *this;
}

LogStream& LogStream::operator<<(bool value)
{
    m_message += value ? QLatin1String("true") : QLatin1String("false");
    return *this;
}

LogStream& LogStream::operator<<(char value)
{
    m_message += QLatin1Char(value);
    return *this;
}

LogStream& LogStream::operator<<(double value)
{
    m_message += QString::number(value);
    return *this;
}

LogStream& LogStream::operator<<(const void* address)
{
    m_message += QString::number(reinterpret_cast<quintptr>(address), 16);
    return *this;
}
