#pragma once

#include "hl7/segments/Segment.h"
#include "hl7/types/EI.h"
#include "hl7/types/TQ.h"

#include <map>

namespace hl7 {

// Common order: what to do with the order, its identifiers, status and timing.
class ORC : public Segment {
public:
    ORC();

    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    FieldList serialise(QTextCodec* codec) const override;
    virtual int maxFieldCount() const = 0;
    // A copy of the segment of the same version.
    virtual std::shared_ptr<ORC> clone() const = 0;

    OrderControl orderControl = OrderControl::None;
    OrderStatus orderStatus = OrderStatus::None;
    ResponseFlag responseFlag = ResponseFlag::D;
    types::EI placerOrderNumber;
    types::EI fillerOrderNumber;
    std::vector<types::TQ> quantityTiming;
    std::map<int, Field> otherFields;

private:
    bool readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec);
    int fieldCount() const;
};

}
