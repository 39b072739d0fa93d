/*
 * Supplies the 2.5.1 message and segment classes to the general converter and answers three kinds
 * of order: ORM with ORR, OMI with ORI and OMG with ORG. The two grouped kinds get their response
 * group from answeredGroup, while ORM goes through fillOrmAnswer and gains a deprecation warning.
 * All three then pass through completeResponse; status messages are left to StatusMessageBuilder.
 */
#include "hl7/messages/v251/ConverterV251.h"

#include "hl7/messages/MessageACK.h"
#include "hl7/segments/v251/ERR.h"
#include "hl7/segments/v251/IPC.h"
#include "hl7/segments/v251/OBR.h"
#include "hl7/segments/v251/OBX.h"
#include "hl7/segments/v251/ORC.h"
#include "hl7/segments/v251/PID.h"
#include "hl7/segments/v251/PV1.h"
#include "hl7/segments/v251/TQ1.h"
#include "hl7/messages/v251/MessageOMG.h"
#include "hl7/messages/v251/MessageOMI.h"
#include "hl7/messages/v251/MessageORG.h"
#include "hl7/messages/v251/MessageORI.h"
#include "hl7/messages/v251/MessageORM.h"
#include "hl7/messages/v251/MessageORR.h"
#include "hl7/messages/v251/StatusMessageBuilder.h"

namespace hl7::v251 {

namespace {

// The first patient's PID, copies of the ORC and OBR, and the order's timing groups.
ResponseGroup answeredGroup(const GroupedOrderMessage& order, const std::shared_ptr<hl7::ORC>& orc,
                            const std::shared_ptr<hl7::OBR>& obr, const std::vector<SegmentGroup>& timings)
{
    ResponseGroup group;
    // Further patients are not answered. The PID is shared with the order, so a change to it would
    // show in both.
    if (!order.patients.empty())
        group.patients.push_back(SegmentGroup{order.patients.front().pid, {}});
    // Cloned because the response's setters write ids, control code and status into these
    // segments; the order must keep its own values.
    if (orc)
        group.orc = orc->clone();
    if (obr)
        group.obrs.push_back(obr->clone());
    // Copies the list, but the segments in it remain shared with the order.
    group.timings = timings;
    return group;
}

}

std::shared_ptr<Message> ConverterV251::createResponse(AckCode ackCode, int errorCondition,
                                                       const std::shared_ptr<Message>& order) const
{
    std::shared_ptr<OrderResponseMessage> response;
    // The first cast that succeeds picks the response type; a null order fails all three and ends
    // in the null return.
    if (const auto orm = std::dynamic_pointer_cast<hl7::MessageORM>(order)) {
        auto orr = std::make_shared<MessageORR>();
        fillOrmAnswer(*orr, *orm, true);
        ErrorRecord deprecated;
        // An accepted code with warning severity makes this a notice beside the answer, not a
        // rejection of the order.
        deprecated.errorCode = ErrorCode::MessageAccepted;
        deprecated.severity = Severity::Warning;
        auto err = std::make_shared<ERR>();
        err->addError(deprecated);
        // Index 0 is the error just added, the first of this new segment.
        err->errorTexts[0] = QStringLiteral("Deprecated ORM message for HL7 v2.5.1");
        orr->addError(err);
        response = orr;
    } else if (const auto omi = std::dynamic_pointer_cast<MessageOMI>(order)) {
        auto ori = std::make_shared<MessageORI>();
        ResponseGroup group = answeredGroup(*omi, omi->order.orc, omi->order.obr, omi->order.timings);
        // A copy of its own, for the same reason as the clones; an order without an IPC leaves the
        // group's empty.
        if (omi->order.ipc)
            group.ipc = std::make_shared<IPC>(*omi->order.ipc);
        // The group is copied into the list, so the IPC has to be set before this.
        ori->groups.push_back(group);
        response = ori;
    } else if (const auto omg = std::dynamic_pointer_cast<MessageOMG>(order)) {
        auto org = std::make_shared<MessageORG>();
        org->groups.push_back(answeredGroup(*omg, omg->order.orc, omg->order.obr, omg->order.timings));
        response = org;
    } else {
        return nullptr;
    }
    // Runs after the branches because it needs the response already filled with the order's
    // segments.
    completeResponse(*response, ackCode, errorCondition, *order);
    return response;
}

const HL7Converter::SegmentFactories& ConverterV251::versionSegments() const
{
    // Goes beyond the 2.3.1 table with TQ1 and IPC, for timing and imaging procedure control.
    static const SegmentFactories factories
        = {{"ERR", make<ERR>}, {"PID", make<PID>}, {"PV1", make<PV1>}, {"ORC", make<ORC>},
           {"OBR", make<OBR>}, {"OBX", make<OBX>}, {"TQ1", make<TQ1>}, {"IPC", make<IPC>}};
    return factories;
}

std::shared_ptr<Message> ConverterV251::createMessage(MessageType type) const
{
    switch (type) {
    case MessageType::ORM_O01:
        return std::make_shared<MessageORM>();
    case MessageType::ORR_O02:
        return std::make_shared<MessageORR>();
    case MessageType::OMI_O23:
        return std::make_shared<MessageOMI>();
    case MessageType::ORI_O24:
        return std::make_shared<MessageORI>();
    case MessageType::OMG_O19:
        return std::make_shared<MessageOMG>();
    case MessageType::ORG_O20:
        return std::make_shared<MessageORG>();
    case MessageType::ACK:
        return makeAck(version());
    default:
        // Null tells the caller that the type is not supported here.
        return nullptr;
    }
}

std::shared_ptr<Message> ConverterV251::createStatusMessage(const std::shared_ptr<Message>& order,
                                                            const StatusFacts& facts) const
{
    return StatusMessageBuilder::build(order, facts);
}

std::shared_ptr<hl7::ERR> ConverterV251::createErrorSegment() const
{
    return std::make_shared<ERR>();
}

}
