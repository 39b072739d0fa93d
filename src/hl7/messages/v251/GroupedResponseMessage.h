#pragma once

#include "hl7/messages/OrderResponseMessage.h"
#include "hl7/messages/SegmentWalk.h"
#include "hl7/messages/v251/ResponseGroup.h"

namespace hl7::v251 {

// The 2.5.1 responses ORG and ORI: acknowledgement, errors, software, notes and response groups
// of a patient and an order part of the message's own shape.
class GroupedResponseMessage : public OrderResponseMessage {
public:
    using OrderResponseMessage::OrderResponseMessage;

    bool parse(const SegmentList& segments, ErrorRecord& error) override;
    SegmentList segments() const override;

    SegmentList software;
    std::vector<ResponseGroup> groups;

protected:
    std::shared_ptr<hl7::ORC> firstOrc() const override { return groups.at(0).orc; }
    // Reads the order part from its ORC; false with the walk where it broke.
    virtual bool parseOrderPart(SegmentWalk& walk, ResponseGroup& group) const = 0;
    // The order part from its ORC in writing order.
    virtual SegmentList orderPartSegments(const ResponseGroup& group) const = 0;

private:
    bool parseGroup(SegmentWalk& walk, ResponseGroup& group) const;
};

}
