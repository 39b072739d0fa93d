/*
 * Holds the fields of an imaging order as typed members, which parse fills by position and
 * serialise turns back into fields.
 */
#pragma once

#include "hl7/segments/Segment.h"
#include "hl7/types/CE.h"
#include "hl7/types/EI.h"

namespace hl7::v251 {

// Imaging procedure control: the DICOM identifiers of an imaging order. Fields after IPC-9 are
// dropped.
class IPC : public Segment {
public:
    IPC() : Segment(SegmentType::IPC) { }

    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    FieldList serialise(QTextCodec* codec) const override;

    // Reading requires the first four as fields, and they are written even when empty.
    hl7::types::EI accessionIdentifier;
    hl7::types::EI requestedProcedureId;
    hl7::types::EI studyInstanceUid;
    hl7::types::EI scheduledProcedureStepId;
    // A coded element takes whatever it finds, while an identifier fails on a fifth component.
    hl7::types::CE modality;
    hl7::types::CE protocolCode;
    hl7::types::EI scheduledStationName;
    hl7::types::CE scheduledProcedureStepLocation;
    QString scheduledAeTitle;

private:
    bool readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec);
};

}
