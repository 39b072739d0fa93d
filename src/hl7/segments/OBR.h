#pragma once

#include "hl7/segments/Segment.h"
#include "hl7/types/CE.h"
#include "hl7/types/EI.h"
#include "hl7/types/XCN.h"

#include <map>
#include <optional>

namespace hl7 {

// Observation request: the requested procedure, its codes, physicians, accession number,
// scheduled step id, modality section and technician. The versions differ in the technician.
class OBR : public Segment {
public:
    OBR();

    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    FieldList serialise(QTextCodec* codec) const override;

    virtual bool parseTechnician(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec) = 0;
    virtual bool isTechnicianEmpty() const = 0;
    virtual Repetition serialiseTechnician(QTextCodec* codec) const = 0;
    virtual int maxFieldCount() const = 0;
    virtual std::shared_ptr<types::XCN> makeXcn() const = 0;
    virtual QString technicianDicomName() const = 0;
    // A copy of the segment of the same version; data types held by pointer are shared.
    virtual std::shared_ptr<OBR> clone() const = 0;

    int setId = 0;
    types::EI placerOrderNumber;
    types::EI fillerOrderNumber;
    std::shared_ptr<types::CE> universalServiceId;
    std::shared_ptr<types::CE> dangerCode;
    QString relevantClinicalInfo;
    std::shared_ptr<types::XCN> orderingProvider;
    QString placerField1;
    QString fillerField1;
    QString diagnosticServiceSection;
    std::shared_ptr<types::CE> procedureCode;
    std::map<int, Field> otherFields;

private:
    bool readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec);
    bool readOrderingProvider(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec);
    // The field at a position after OBR-4, or nothing when no content lies at or after it.
    std::optional<Field> fieldAt(int position, QTextCodec* codec) const;
};

}
