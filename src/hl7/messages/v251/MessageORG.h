/*
 * Declares the ORG response, which supplies the order part for the shared group parser and puts
 * ids into ORC and OBR and the study UID into the ZDS.
 */
#pragma once

#include "hl7/messages/v251/GroupedResponseMessage.h"

namespace hl7::v251 {

// The response ORG^O20 to an OMG order.
class MessageORG : public GroupedResponseMessage {
public:
    MessageORG() : GroupedResponseMessage(MessageType::ORG_O20, Version::V2_5_1) { }

    void setIds(quint64 hl7OrderId, quint64 procedureId, quint64 stepId) override;
    void setStudyUid(const QString& uid) override;

protected:
    bool parseOrderPart(SegmentWalk& walk, ResponseGroup& group) const override;
    SegmentList orderPartSegments(const ResponseGroup& group) const override;
};

}
