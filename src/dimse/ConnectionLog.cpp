#include "dimse/ConnectionLog.h"

#include "core/logging/LogStream.h"

namespace Dicom {

void logThrottled(ThrottledCount& count, const QString& line)
{
    const long due = count.add();
    if (due == 1)
        logWarn() << line;
    else if (due > 1)
        logWarn() << line + QStringLiteral("; %1 such since the last line").arg(due);
}

}
