/*
 * Gives the base observation its 2.3.1 field count and ED type.
 */
#pragma once

#include "hl7/segments/OBX.h"
#include "hl7/types/v231/ED.h"

namespace hl7::v231 {

// The 2.3.1 observation: 17 fields.
class OBX : public hl7::OBX {
public:
    int fieldCount() const override { return 17; }
    std::shared_ptr<hl7::types::ED> makeEd() const override { return std::make_shared<types::ED>(); }
};

}
