/*
 * Adapts the request to 2.5.1 by overriding hooks of its base: the technician is read, tested and
 * written through a member of this class, and makeXcn supplies the 2.5.1 type behind the common
 * base pointer.
 */
#pragma once

#include "hl7/segments/OBR.h"
#include "hl7/types/v251/NDL.h"
#include "hl7/types/v251/XCN.h"

namespace hl7::v251 {

// The 2.5.1 request: the technician is an NDL, up to 49 fields are written.
class OBR : public hl7::OBR {
public:
    bool parseTechnician(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec) override
    {
        return technician.parse(repetition, error, codec);
    }
    bool isTechnicianEmpty() const override { return technician.isEmpty(); }
    Repetition serialiseTechnician(QTextCodec* codec) const override { return technician.serialise(codec); }
    int maxFieldCount() const override { return 50; }
    std::shared_ptr<hl7::types::XCN> makeXcn() const override { return std::make_shared<types::XCN>(); }
    QString technicianDicomName() const override { return technician.dicomName(); }
    // Copies as the derived type, so the technician is carried along and the copy keeps these
    // overrides.
    std::shared_ptr<hl7::OBR> clone() const override { return std::make_shared<OBR>(*this); }

    types::NDL technician;
};

}
