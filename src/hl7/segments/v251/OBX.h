/*
 * Sets the 2.5.1 field count and creates the 2.5.1 encapsulated data behind the common base
 * pointer.
 */
#pragma once

#include "hl7/segments/OBX.h"
#include "hl7/types/v251/ED.h"

namespace hl7::v251 {

// The 2.5.1 observation: 25 fields.
class OBX : public hl7::OBX {
public:
    int fieldCount() const override { return 25; }
    std::shared_ptr<hl7::types::ED> makeEd() const override { return std::make_shared<types::ED>(); }
};

}
