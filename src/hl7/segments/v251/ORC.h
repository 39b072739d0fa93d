/*
 * Sets the 2.5.1 field limit and clones as the derived type, which keeps that limit.
 */
#pragma once

#include "hl7/segments/ORC.h"

namespace hl7::v251 {

// The 2.5.1 order: up to 31 fields.
class ORC : public hl7::ORC {
public:
    int maxFieldCount() const override { return 31; }
    std::shared_ptr<hl7::ORC> clone() const override { return std::make_shared<ORC>(*this); }
};

}
