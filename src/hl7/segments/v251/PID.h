#pragma once

#include "hl7/segments/PID.h"
#include "hl7/types/v251/CX.h"
#include "hl7/types/v251/XPN.h"

namespace hl7::v251 {

// The 2.5.1 patient: sex codes A and N as well, up to 39 fields, and identifiers with a period
// of validity.
class PID : public hl7::PID {
public:
    std::shared_ptr<hl7::types::XPN> makeXpn() const override { return std::make_shared<types::XPN>(); }
    std::shared_ptr<hl7::types::CX> makeCx() const override { return std::make_shared<types::CX>(); }
    int maxFieldCount() const override { return 39; }
    // The first identifier valid today (local date), else PID-2.
    std::shared_ptr<hl7::types::CX> patientId() const override;

protected:
    bool acceptsExtendedSex() const override { return true; }
};

}
