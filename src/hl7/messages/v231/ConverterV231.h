/*
 * Ties the general converter to HL7 2.3.1 by overriding its version, its message and segment
 * factories and its order response.
 */
#pragma once

#include "hl7/messages/HL7Converter.h"

namespace hl7::v231 {

// The converter of HL7 2.3.1 hosts: ORM orders, ORR responses and acknowledgements.
class ConverterV231 : public HL7Converter {
public:
    using HL7Converter::HL7Converter;

    std::shared_ptr<Message> createResponse(AckCode ackCode, int errorCondition,
                                            const std::shared_ptr<Message>& order) const override;
    Version version() const override { return Version::V2_3_1; }
    std::shared_ptr<Message> createMessage(MessageType type) const override;
    std::shared_ptr<hl7::ERR> createErrorSegment() const override;

protected:
    // Returned by reference, so an implementation must keep the table alive after the call.
    const SegmentFactories& versionSegments() const override;
};

}
