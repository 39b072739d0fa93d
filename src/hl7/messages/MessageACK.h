#pragma once

#include "hl7/segments/ERR.h"
#include "hl7/segments/MSA.h"
#include "hl7/messages/Message.h"

namespace hl7 {

// An acknowledgement: header, MSA and the ERR segments of its errors.
class MessageACK : public Message {
public:
    explicit MessageACK(Version version) : Message(MessageType::ACK, version) { }

    bool parse(const SegmentList& segments, ErrorRecord& error) override;
    SegmentList segments() const override;

    // An MSA replaces the MSA, an ERR is appended; any other segment is refused with a warning.
    void addSegment(const std::shared_ptr<Segment>& segment);
    void addErr(const std::shared_ptr<ERR>& err);

    std::shared_ptr<MSA> msa;
    std::vector<std::shared_ptr<ERR>> errors;
};

std::shared_ptr<MessageACK> makeAck(Version version);

}
