#pragma once

#include "hl7/encoding/CodeTables.h"
#include "hl7/encoding/ErrorRecord.h"
#include "hl7/encoding/Field.h"

#include <memory>
#include <vector>

class QTextCodec;

namespace hl7 {

// One segment of a message, converting between its field list and typed members.
class Segment {
public:
    explicit Segment(SegmentType type) : segmentType(type) { }
    virtual ~Segment() = default;

    // Reads the members from the field list, text through the codec; on failure fills the record
    // (at least field position and code) and returns false.
    virtual bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) = 0;
    virtual FieldList serialise(QTextCodec* codec) const = 0;
    // The segment id.
    virtual QByteArray name() const;

    SegmentType segmentType;
};

using SegmentList = std::vector<std::shared_ptr<Segment>>;

}
