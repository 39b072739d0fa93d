#include "dimse/ConnectionLog.h"

#include "core/logging/LogStream.h"

namespace Dicom {

void logThrottled(ThrottledCount& count, const QString& line)
{
    if (const long due = count.add())
        logWarn() << line + ThrottledCount::heldBack(due);
}

}
