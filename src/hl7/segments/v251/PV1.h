/*
 * Supplies the 2.5.1 types behind the common base pointers and the patient class codes of this
 * version.
 */
#pragma once

#include "hl7/segments/PV1.h"
#include "hl7/types/v251/CX.h"
#include "hl7/types/v251/XCN.h"

namespace hl7::v251 {

// The 2.5.1 visit adds the patient classes C, N and U.
class PV1 : public hl7::PV1 {
public:
    std::shared_ptr<hl7::types::XCN> makeXcn() const override { return std::make_shared<types::XCN>(); }
    std::shared_ptr<hl7::types::CX> makeCx() const override { return std::make_shared<types::CX>(); }
    const QSet<QString>& patientClassCodes() const override
    {
        // Built once, on the first call, and shared by all visits, so the returned reference stays
        // valid.
        static const QSet<QString> codes = {"E", "I", "O", "P", "R", "B", "C", "N", "U"};
        return codes;
    }
};

}
