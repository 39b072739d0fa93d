/*
 * Supplies the 2.3.1 message and segment classes to the general converter and builds the ORR that
 * answers an ORM. Unqualified segment names such as ERR mean the classes of this namespace, which
 * hide those of the same name in hl7.
 */
#include "hl7/messages/v231/ConverterV231.h"

#include "hl7/messages/MessageACK.h"
#include "hl7/segments/v231/ERR.h"
#include "hl7/segments/v231/OBR.h"
#include "hl7/segments/v231/OBX.h"
#include "hl7/segments/v231/ORC.h"
#include "hl7/segments/v231/PID.h"
#include "hl7/segments/v231/PV1.h"
#include "hl7/messages/v231/MessageORM.h"
#include "hl7/messages/v231/MessageORR.h"

namespace hl7::v231 {

// The ORR shares the ORM's ORC, so its setters change that ORC too.
std::shared_ptr<Message> ConverterV231::createResponse(AckCode ackCode, int errorCondition,
                                                       const std::shared_ptr<Message>& order) const
{
    // A null order and an order of another type both fail this cast and get no response.
    const auto orm = std::dynamic_pointer_cast<hl7::MessageORM>(order);
    if (!orm)
        return nullptr;
    auto response = std::make_shared<MessageORR>();
    fillOrmAnswer(*response, *orm, false);
    completeResponse(*response, ackCode, errorCondition, *orm);
    return response;
}

const HL7Converter::SegmentFactories& ConverterV231::versionSegments() const
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const SegmentFactories factories = {{"ERR", make<ERR>}, {"PID", make<PID>}, {"PV1", make<PV1>},
                                               {"ORC", make<ORC>}, {"OBR", make<OBR>}, {"OBX", make<OBX>}};
    return factories;
}

std::shared_ptr<Message> ConverterV231::createMessage(MessageType type) const
{
    switch (type) {
    case MessageType::ORM_O01:
        return std::make_shared<MessageORM>();
    case MessageType::ORR_O02:
        return std::make_shared<MessageORR>();
    case MessageType::ACK:
        return makeAck(version());
    default:
        // Null tells the caller that this version has no such message.
        return nullptr;
    }
}

std::shared_ptr<hl7::ERR> ConverterV231::createErrorSegment() const
{
    return std::make_shared<ERR>();
}

}
