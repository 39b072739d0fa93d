/*
 * Binds the shared HL7Converter to version 2.5.1 by overriding its factory methods, which hand
 * back messages and segments as shared pointers to base types. It adds no state of its own and
 * inherits its constructors.
 */
#pragma once

#include "hl7/messages/HL7Converter.h"

namespace hl7::v251 {

// The converter of HL7 2.5.1 hosts: ORM, OMG and OMI orders, their responses and acknowledgements.
class ConverterV251 : public HL7Converter {
public:
    using HL7Converter::HL7Converter;

    std::shared_ptr<Message> createResponse(AckCode ackCode, int errorCondition,
                                            const std::shared_ptr<Message>& order) const override;
    std::shared_ptr<Message> createStatusMessage(const std::shared_ptr<Message>& order,
                                                 const StatusFacts& facts) const override;
    Version version() const override { return Version::V2_5_1; }
    std::shared_ptr<Message> createMessage(MessageType type) const override;
    // MessageORR of this version adds an error only when it casts to the 2.5.1 ERR, so a segment
    // meant for it must be of that type.
    std::shared_ptr<hl7::ERR> createErrorSegment() const override;

protected:
    const SegmentFactories& versionSegments() const override;
};

}
