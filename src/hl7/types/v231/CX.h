#pragma once

#include "hl7/types/CX.h"

namespace hl7::v231::types {

// The 2.3.1 identifier is the base's six components.
class CX : public hl7::types::CX { };

}
