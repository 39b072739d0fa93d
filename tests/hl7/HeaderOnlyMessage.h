#pragma once

#include "hl7/messages/Message.h"

// A message with nothing but its header, enough to write headers of outgoing messages.
class HeaderOnlyMessage : public hl7::Message {
public:
    using Message::Message;
    bool parse(const hl7::SegmentList&, hl7::ErrorRecord&) override { return true; }
    hl7::SegmentList segments() const override { return {}; }
};
