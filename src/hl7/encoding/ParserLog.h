#pragma once

#include "core/logging/LogStream.h"

namespace hl7 {

// Tags the HL7 log lines of this thread: the connection or host whose message is being handled;
// 0 on a thread's first use, and a negative tag leaves a line untagged.
extern thread_local int currentHl7HostId;

// An ERROR line of the codec, tagged with the current host.
inline LogStream parserError()
{
    return LogStream(LogLevel::Error, currentHl7HostId, LogModuleTag::Hl7Parser);
}

// A WARN line of the codec, tagged with the current host.
inline LogStream parserWarning()
{
    return LogStream(LogLevel::Warn, currentHl7HostId, LogModuleTag::Hl7Parser);
}

}
