#pragma once

#include "hl7/segments/PID.h"
#include "hl7/types/v231/CX.h"
#include "hl7/types/v231/XPN.h"

namespace hl7::v231 {

// The 2.3.1 patient: sex codes F, M, O, U and up to 30 fields.
class PID : public hl7::PID {
public:
    std::shared_ptr<hl7::types::XPN> makeXpn() const override { return std::make_shared<types::XPN>(); }
    std::shared_ptr<hl7::types::CX> makeCx() const override { return std::make_shared<types::CX>(); }
    int maxFieldCount() const override { return 30; }

protected:
    bool acceptsExtendedSex() const override { return false; }
};

}
