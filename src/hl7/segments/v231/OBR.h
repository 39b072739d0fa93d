/*
 * Settles what the 2.3.1 request does differently from its base: the technician's type, the
 * doctors' type and the field limit.
 */
#pragma once

#include "hl7/segments/OBR.h"
#include "hl7/types/v231/CM.h"
#include "hl7/types/v231/XCN.h"

namespace hl7::v231 {

// The 2.3.1 request: the technician is a CM, up to 44 fields are written.
class OBR : public hl7::OBR {
public:
    bool parseTechnician(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec) override;
    bool isTechnicianEmpty() const override { return !technician || technician->isEmpty(); }
    Repetition serialiseTechnician(QTextCodec* codec) const override;
    int maxFieldCount() const override { return 45; }
    std::shared_ptr<hl7::types::XCN> makeXcn() const override { return std::make_shared<types::XCN>(); }
    QString technicianDicomName() const override;
    // The copy shares the technician object with the original, so changing it through one shows in
    // the other.
    std::shared_ptr<hl7::OBR> clone() const override { return std::make_shared<OBR>(*this); }

    // Null until one is read; isTechnicianEmpty covers both null and an empty value.
    std::shared_ptr<types::CM> technician;
};

}
