#pragma once

#include "hl7/types/FN.h"
#include "hl7/types/XCNWithFamily.h"

namespace hl7::v251::types {

// The 2.5.1 person: the family name is an FN, refused without a surname.
class XCN : public hl7::types::XCNWithFamily<hl7::types::FN> { };

}
