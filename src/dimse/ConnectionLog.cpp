/*
 * Writes a warning through a ThrottledCount, with the held-back count appended to the line.
 */
#include "dimse/ConnectionLog.h"

#include "core/logging/LogStream.h"

namespace Dicom {

void logThrottled(ThrottledCount& count, const QString& line)
{
    count.log([line](long due) { logWarn() << line + ThrottledCount::heldBack(due); });
}

}
