#include "hl7/encoding/ParserLog.h"

namespace hl7 {

thread_local int currentHl7HostId = 0;

}
