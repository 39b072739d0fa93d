#pragma once

#include "hl7/segments/Segment.h"

namespace hl7 {

// The acknowledgement segment. MSA-4 and MSA-5 are not kept.
class MSA : public Segment {
public:
    MSA() : Segment(SegmentType::MSA) { }

    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    FieldList serialise(QTextCodec* codec) const override;

    // The value meaning that MSA-6 is absent.
    static constexpr int noErrorCondition = -255;

    AckCode ackCode = AckCode::AA;
    QByteArray controlId;
    QString text;
    int errorCondition = noErrorCondition;
};

std::shared_ptr<MSA> makeMsa(AckCode code, const QByteArray& controlId, int errorCondition, const QString& text);

}
