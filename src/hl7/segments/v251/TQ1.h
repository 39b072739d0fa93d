#pragma once

#include "hl7/segments/Segment.h"
#include "hl7/types/CQ.h"

#include <QDateTime>

#include <map>

namespace hl7::v251 {

// Timing and quantity: the scheduled start and end of an order; the other fields are kept.
class TQ1 : public Segment {
public:
    TQ1() : Segment(SegmentType::TQ1) { }

    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    FieldList serialise(QTextCodec* codec) const override;

    std::map<int, Field> otherFields;
    int setId = 0;
    QDateTime startDateTime;
    QDateTime endDateTime;
    hl7::types::CQ occurrenceDuration;

private:
    bool readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec);
    bool hasDuration() const;
};

}
