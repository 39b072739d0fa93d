#pragma once

#include "hl7/encoding/CodeTables.h"
#include "hl7/encoding/ErrorRecord.h"
#include "hl7/messages/Message.h"

class HL7Converter;
struct Hl7HostSettings;

// The answers of the application to an incoming message, as its MSH-16 allows them; each is none
// when no answer is due.
namespace Hl7Answers {

// ACK with MSA-1 AA, for MSH-16 AL, SU or absent.
std::shared_ptr<hl7::Message> buildAck(const hl7::Message& incoming, const HL7Converter& converter,
                                       const Hl7HostSettings& host);
// The order response with AA and the given order control, for MSH-16 AL, SU or absent.
std::shared_ptr<hl7::Message> buildResponse(const std::shared_ptr<hl7::Message>& incoming, hl7::OrderControl control,
                                            const HL7Converter& converter);
// The refusal without a place: 207, application internal error.
hl7::ErrorRecord internalError();
// The order response with the code and the order control, for MSH-16 AL, ER or absent: the fault's
// code is the error condition, and an ERR segment names it with its place, if any.
std::shared_ptr<hl7::Message> buildErrorResponse(hl7::AckCode code, hl7::OrderControl control,
                                                 const std::shared_ptr<hl7::Message>& incoming,
                                                 const HL7Converter& converter,
                                                 const hl7::ErrorRecord& fault = internalError());

}
