/*
 * Builds what the application sends back for an incoming HL7 message, once its MSH-16 lets an
 * answer of that kind through. The plain ACK is put together here, while positive and negative
 * order responses come from the converter through one shared helper that adds the order control. A
 * null pointer tells the caller to send nothing. The functions keep no state between calls.
 */
#include "hl7/net/Hl7Answers.h"

#include "hl7/segments/MSA.h"
#include "hl7/messages/MessageACK.h"
#include "hl7/messages/HL7Converter.h"
#include "hl7/messages/OrderResponseMessage.h"
#include "settings/Hl7HostSettings.h"

using namespace hl7;

namespace {

// A message without MSH counts as one with an absent MSH-16, so it passes both wantsSuccess and
// wantsError.
AckType applicationAckType(const Message& message)
{
    return message.msh ? message.msh->applicationAckType : AckType::Absent;
}

bool wantsSuccess(const Message& message)
{
    const AckType type = applicationAckType(message);
    return type == AckType::AL || type == AckType::SU || type == AckType::Absent;
}

bool wantsError(const Message& message)
{
    const AckType type = applicationAckType(message);
    return type == AckType::AL || type == AckType::ER || type == AckType::Absent;
}

std::shared_ptr<Message> response(AckCode code, int condition, OrderControl control,
                                  const std::shared_ptr<Message>& incoming, const HL7Converter& converter)
{
    std::shared_ptr<Message> answer = converter.createResponse(code, condition, incoming);
    // Only an order response has a place for the order control; for another kind of answer, or
    // none, the cast gives null and the answer passes unchanged.
    if (const auto order = std::dynamic_pointer_cast<OrderResponseMessage>(answer))
        order->setOrderControl(control);
    return answer;
}

}

namespace Hl7Answers {

std::shared_ptr<Message> buildAck(const Message& incoming, const HL7Converter& converter, const Hl7HostSettings& host)
{
    // A missing MSH passes wantsSuccess, so it needs its own test before the control id is read.
    if (!wantsSuccess(incoming) || !incoming.msh)
        return nullptr;
    auto ack = makeAck(converter.version());
    ack->addSegment(makeMsa(AckCode::AA, incoming.msh->controlId, ErrorCode::MessageAccepted, QString()));
    // The ACK goes back in the sender's character set; the host's encoding serves only when the
    // sender named none.
    const QString charset = incoming.msh->charset.isEmpty() ? host.encoding : incoming.msh->charset;
    ack->initHeader(host.serviceIdentificator, incoming.msh->sendingApplication, charset, incoming.msh);
    return ack;
}

std::shared_ptr<Message> buildResponse(const std::shared_ptr<Message>& incoming, OrderControl control,
                                       const HL7Converter& converter)
{
    if (!wantsSuccess(*incoming))
        return nullptr;
    return response(AckCode::AA, ErrorCode::MessageAccepted, control, incoming, converter);
}

ErrorRecord internalError()
{
    ErrorRecord error;
    error.errorCode = ErrorCode::ApplicationInternalError;
    return error;
}

std::shared_ptr<Message> buildErrorResponse(AckCode code, OrderControl control,
                                            const std::shared_ptr<Message>& incoming, const HL7Converter& converter,
                                            const ErrorRecord& fault)
{
    if (!wantsError(*incoming))
        return nullptr;
    std::shared_ptr<Message> answer = response(code, fault.errorCode, control, incoming, converter);
    if (const auto order = std::dynamic_pointer_cast<OrderResponseMessage>(answer)) {
        const std::shared_ptr<ERR> err = converter.createErrorSegment();
        err->addError(fault);
        // The fault first: it is what the sender has to act on.
        order->errors.insert(order->errors.begin(), err);
    }
    return answer;
}

}
