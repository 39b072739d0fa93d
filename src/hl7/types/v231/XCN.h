#pragma once

#include "hl7/types/XCNWithFamily.h"
#include "hl7/types/v231/FamilyName.h"

namespace hl7::v231::types {

// The 2.3.1 person: family name and last name prefix as subcomponents; any family name is taken.
class XCN : public hl7::types::XCNWithFamily<FamilyName> { };

}
