#pragma once

#include "hl7/segments/ERR.h"
#include "hl7/segments/MSA.h"
#include "hl7/messages/Message.h"
#include "hl7/segments/ORC.h"

#include <functional>

namespace hl7 {

// An answer to an order (ORR, ORG, ORI): the acknowledgement, the patient and the order with the
// ids the system gave it. The setters address the first order of the first group; they never
// throw, a failure is logged and leaves what was already written.
class OrderResponseMessage : public Message {
public:
    using Message::Message;

    // The HL7 order row id into ORC-3, the requested procedure and scheduled step ids where the
    // response type carries them. Ids are 64-bit so that rows past 2^31 keep working.
    virtual void setIds(quint64 hl7OrderId, quint64 procedureId, quint64 stepId) = 0;
    virtual void setStudyUid(const QString& uid) = 0;
    void setOrderControl(OrderControl control);
    void setOrderStatus(OrderStatus status);

    std::shared_ptr<MSA> msa;
    std::vector<std::shared_ptr<ERR>> errors;
    SegmentList notes;

protected:
    // The ORC of the first order; std::out_of_range when there is none.
    virtual std::shared_ptr<ORC> firstOrc() const = 0;
    // Runs a setter, logging what it throws after the given text.
    static void guarded(const char* text, const std::function<void()>& setter);
    static void setOrderId(ORC& orc, quint64 hl7OrderId);
    static bool failAt(ErrorRecord& error, const SegmentList& segments, size_t index);
};

}
