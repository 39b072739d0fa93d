#pragma once

#include "hl7/segments/Segment.h"

namespace hl7 {

// A segment the version does not model: its id and decoded fields, kept unchanged through
// reading, storage and writing.
class UnparsedSegment : public Segment {
public:
    UnparsedSegment(const QByteArray& id, SegmentType type);

    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    FieldList serialise(QTextCodec* codec) const override;
    QByteArray name() const override;

private:
    QByteArray m_id;
    FieldList m_fields;
};

}
