#pragma once

#include "hl7/segments/PV1.h"
#include "hl7/types/v231/CX.h"
#include "hl7/types/v231/XCN.h"

namespace hl7::v231 {

// The 2.3.1 visit: patient classes E, I, O, P, R and B.
class PV1 : public hl7::PV1 {
public:
    std::shared_ptr<hl7::types::XCN> makeXcn() const override { return std::make_shared<types::XCN>(); }
    std::shared_ptr<hl7::types::CX> makeCx() const override { return std::make_shared<types::CX>(); }
    const QSet<QString>& patientClassCodes() const override
    {
        static const QSet<QString> codes = {"E", "I", "O", "P", "R", "B"};
        return codes;
    }
};

}
