/*
 * Writes the control code, status and order id into an order response and reports where its
 * segments break the expected sequence. The setters look up the first ORC inside guarded(), so its
 * absence ends in a log entry.
 */
#include "hl7/messages/OrderResponseMessage.h"

#include "core/Guarded.h"
#include "hl7/encoding/ParserLog.h"

namespace hl7 {

void OrderResponseMessage::guarded(const char* text, const std::function<void()>& setter)
{
    runGuarded(setter, [text](const Escaped& escaped) { parserError() << text << escaped.what(); });
}

void OrderResponseMessage::setOrderControl(OrderControl control)
{
    guarded("Cannot set order event type in message. ", [&] {
        if (const std::shared_ptr<ORC> orc = firstOrc())
            orc->orderControl = control;
    });
}

void OrderResponseMessage::setOrderStatus(OrderStatus status)
{
    guarded("Cannot set order status in message. ", [&] {
        if (const std::shared_ptr<ORC> orc = firstOrc())
            orc->orderStatus = status;
    });
}

void OrderResponseMessage::setOrderId(ORC& orc, quint64 hl7OrderId)
{
    // Replacing the whole field first keeps other components of the former number from standing
    // beside the new id.
    orc.fillerOrderNumber = types::EI();
    orc.fillerOrderNumber.entityIdentifier = QString::number(hl7OrderId);
}

bool OrderResponseMessage::failAt(ErrorRecord& error, const SegmentList& segments, size_t index)
{
    error.errorCode = ErrorCode::SegmentSequenceError;
    error.severity = Severity::Error;
    // Index 4 in a list of four gives sequence 5 and an empty id.
    error.segmentSequence = int(index) + 1;
    error.segmentId = index < segments.size() ? segments[index]->name() : QByteArray();
    return false;
}

}
