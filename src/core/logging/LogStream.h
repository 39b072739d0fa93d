#pragma once

#include "core/logging/LogLevel.h"
#include "core/logging/LogModuleTag.h"

#include <QString>

#include <type_traits>

// Builds one log message from pieces and writes it as one line when the stream ends.
// Pieces are joined without separators; an empty message writes nothing.
class LogStream {
public:
    LogStream(LogLevel level, qint64 entryId, const QString& moduleTag, bool echo = true);
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    LogStream& operator<<(const char* text);
    LogStream& operator<<(const QString& text);
    LogStream& operator<<(bool value);
    LogStream& operator<<(char value);
    LogStream& operator<<(double value);
    // Addresses in lower-case hexadecimal without prefix.
    LogStream& operator<<(const void* address);

    template <
        typename Integer,
        std::enable_if_t<
            std::is_integral_v<Integer> && !std::is_same_v<Integer, bool> && !std::is_same_v<Integer, char>, int> = 0>
    LogStream& operator<<(Integer value)
    {
        return append([value] { return QString::number(value); });
    }

private:
    template <typename MakeText>
    LogStream& append(MakeText makeText)
    {
        if (m_enabled)
            m_message += makeText();
        return *this;
    }

    // Entries below the log level are dropped anyway: skip building them.
    bool m_enabled;
    LogLevel m_level;
    qint64 m_entryId;
    QString m_moduleTag;
    QString m_message;
};

inline LogStream logTrace(const QString& tag = LogModuleTag::Main)
{
    return LogStream(LogLevel::Trace, -1, tag);
}
inline LogStream logDebug(const QString& tag = LogModuleTag::Main)
{
    return LogStream(LogLevel::Debug, -1, tag);
}
inline LogStream logInfo(const QString& tag = LogModuleTag::Main)
{
    return LogStream(LogLevel::Info, -1, tag);
}
inline LogStream logWarn(const QString& tag = LogModuleTag::Main)
{
    return LogStream(LogLevel::Warn, -1, tag);
}
inline LogStream logError(const QString& tag = LogModuleTag::Main)
{
    return LogStream(LogLevel::Error, -1, tag);
}
inline LogStream logFatal(const QString& tag = LogModuleTag::Main)
{
    return LogStream(LogLevel::Fatal, -1, tag);
}
