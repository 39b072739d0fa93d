#pragma once

#include "hl7/segments/Segment.h"

namespace hl7 {

// The study instance UID of an order; fields after ZDS-1 are dropped.
class ZDS : public Segment {
public:
    ZDS();

    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    FieldList serialise(QTextCodec* codec) const override;

    QString studyInstanceUid;
};

}
