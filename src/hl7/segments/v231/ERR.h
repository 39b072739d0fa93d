#pragma once

#include "hl7/segments/ERR.h"

namespace hl7::v231 {

// The 2.3.1 error segment: every error a repetition of ERR-1 (segment id, sequence, field
// position, code with its text); other fields are dropped.
class ERR : public hl7::ERR {
public:
    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    FieldList serialise(QTextCodec* codec) const override;
    void addError(const ErrorRecord& record) override { errors.push_back(record); }
};

}
