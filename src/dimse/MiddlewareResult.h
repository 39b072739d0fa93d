#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/ofstd/ofcond.h"

namespace Dicom {

// What a middleware did with a command: passed it on, or handled it with a condition that
// decides whether the association goes on (good) or ends (bad). interrupt is never set.
struct MiddlewareResult {
    bool interrupt = false;
    bool handled = false;
    OFCondition condition = EC_Normal;

    static MiddlewareResult passOn() { return {}; }
    static MiddlewareResult handledWith(const OFCondition& condition) { return {false, true, condition}; }
};

}
