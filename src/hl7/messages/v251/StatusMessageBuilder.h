#pragma once

#include "hl7/messages/Message.h"
#include "hl7/messages/StatusFacts.h"

namespace hl7::v251 {

// The order-status message of an OMG or OMI order: a copy of the order's patients, ORC and OBR
// with ORC-1 SC, the new status in ORC-5 and the system's ids, and the study UID (OMG: ZDS, OMI:
// IPC). No header yet. None for another order type or version.
class StatusMessageBuilder {
public:
    static std::shared_ptr<Message> build(const std::shared_ptr<Message>& order, const StatusFacts& facts);
};

}
