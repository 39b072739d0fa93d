/*
 * Builds a status message out of a received 2.5.1 order. build picks the OMI or OMG branch by the
 * order's type, and both go through fillOrder for ORC, OBR and timings before they set the segment
 * that carries the study UID. Notes, contacts, diagnoses and observations of the order are not
 * carried over.
 */
#include "hl7/messages/v251/StatusMessageBuilder.h"

#include "hl7/encoding/DateTime.h"
#include "hl7/segments/ZDS.h"
#include "hl7/segments/v251/TQ1.h"
#include "hl7/messages/v251/MessageOMG.h"
#include "hl7/messages/v251/MessageOMI.h"

namespace hl7::v251 {

namespace {

// Without a performed start the order's own timings are passed on. With one, a single TQ1 with set
// id 1 and no TQ2 replaces them all.
std::vector<SegmentGroup> timingsOf(const std::vector<SegmentGroup>& orderTimings, const StatusFacts& facts)
{
    if (!facts.withTiming)
        return orderTimings;
    auto tq1 = std::make_shared<TQ1>();
    tq1->setId = 1;
    tq1->startDateTime = parseHl7DateTimeMicros(facts.performedStart);
    return {SegmentGroup{tq1, {}}};
}

// ORC and OBR copies carrying the status and the system's ids.
template <typename Group>
void fillOrder(Group& copy, const Group& order, const StatusFacts& facts)
{
    // ORC and OBR are cloned because the lines below change them, and the received order must keep
    // its values. Both must be non-null, which build checks first.
    copy.orc = order.orc->clone();
    copy.obr = order.obr->clone();
    copy.timings = timingsOf(order.timings, facts);
    copy.orc->orderControl = OrderControl::SC;
    copy.orc->orderStatus = facts.status;
    // The whole identifier is reset so that no other component of the order's number stays beside
    // the new id. In the OBR only the identifier part is replaced.
    copy.orc->fillerOrderNumber = hl7::types::EI();
    copy.orc->fillerOrderNumber.entityIdentifier = QString::number(facts.hl7OrderId);
    copy.obr->fillerOrderNumber.entityIdentifier = QString::number(facts.procedureId);
    copy.obr->fillerField1 = QString::number(facts.stepId);
}

std::shared_ptr<Message> omiStatus(const MessageOMI& order, const StatusFacts& facts)
{
    auto status = std::make_shared<MessageOMI>();
    status->patients = order.patients;
    fillOrder(status->order, order.order, facts);
    // A copied IPC keeps its other fields, such as modality and accession number. When the order
    // has none, a new one is still needed: without IPC, timings and observations the order would
    // not be open and would not be written.
    status->order.ipc = order.order.ipc ? std::make_shared<IPC>(*order.order.ipc) : std::make_shared<IPC>();
    status->order.ipc->scheduledProcedureStepId.entityIdentifier = QString::number(facts.stepId);
    status->order.ipc->requestedProcedureId.entityIdentifier = QString::number(facts.procedureId);
    status->order.ipc->studyInstanceUid.entityIdentifier = facts.studyUid;
    return status;
}

std::shared_ptr<Message> omgStatus(const MessageOMG& order, const StatusFacts& facts)
{
    auto status = std::make_shared<MessageOMG>();
    status->patients = order.patients;
    fillOrder(status->order, order.order, facts);
    // The ZDS is made new even if the order had one; with ORC and OBR it makes the order open, so
    // that segments() writes it.
    status->order.zds = std::make_shared<ZDS>();
    status->order.zds->studyInstanceUid = facts.studyUid;
    return status;
}

}

// Gives null for a null order, another version, another message type or an order lacking its ORC
// or OBR, so callers must test the result.
std::shared_ptr<Message> StatusMessageBuilder::build(const std::shared_ptr<Message>& order, const StatusFacts& facts)
{
    if (!order || order->version != Version::V2_5_1)
        return nullptr;
    if (const auto omi = std::dynamic_pointer_cast<MessageOMI>(order); omi && omi->order.orc && omi->order.obr)
        return omiStatus(*omi, facts);
    if (const auto omg = std::dynamic_pointer_cast<MessageOMG>(order); omg && omg->order.orc && omg->order.obr)
        return omgStatus(*omg, facts);
    return nullptr;
}

}
