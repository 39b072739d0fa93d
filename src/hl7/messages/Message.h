#pragma once

#include "hl7/segments/MSH.h"
#include "hl7/messages/MessageCodes.h"
#include "hl7/segments/Segment.h"

namespace hl7 {

// One HL7 message: its type, version and header, and the segments of its concrete class.
class Message {
public:
    Message(MessageType type, Version version);
    virtual ~Message() = default;

    // Takes the header (first in the list) and distributes the other segments; on a grammar or
    // content error fills the record and returns false.
    virtual bool parse(const SegmentList& segments, ErrorRecord& error) = 0;
    // The segments after MSH, in writing order.
    virtual SegmentList segments() const = 0;

    // A new header for an outgoing message, stamped now in UTC with a new control id. An
    // acknowledgement takes the trigger and structure of the acknowledged header.
    void initHeader(const QString& sendingApplication, const QString& receivingApplication, const QString& charset,
                    const std::shared_ptr<const MSH>& acknowledged = nullptr);

    MessageType messageType;
    Version version;
    std::shared_ptr<MSH> msh;
};

}
