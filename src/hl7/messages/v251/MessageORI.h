#pragma once

#include "hl7/messages/v251/GroupedResponseMessage.h"

namespace hl7::v251 {

// The response ORI^O24 to an OMI order; its ids travel in the IPC.
class MessageORI : public GroupedResponseMessage {
public:
    MessageORI() : GroupedResponseMessage(MessageType::ORI_O24, Version::V2_5_1) { }

    void setIds(quint64 hl7OrderId, quint64 procedureId, quint64 stepId) override;
    void setStudyUid(const QString& uid) override;

protected:
    bool parseOrderPart(SegmentWalk& walk, ResponseGroup& group) const override;
    SegmentList orderPartSegments(const ResponseGroup& group) const override;

private:
    // The first group's IPC, made when it has none.
    IPC& firstIpc();
};

}
