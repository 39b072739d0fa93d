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
// The order response with the code, error condition 207 and the order control, for MSH-16 AL, ER
// or absent.
std::shared_ptr<hl7::Message> buildErrorResponse(hl7::AckCode code, hl7::OrderControl control,
                                                 const std::shared_ptr<hl7::Message>& incoming,
                                                 const HL7Converter& converter);
// The order response to an order refused for one of its values: AE with the fault's code as the
// error condition, and an ERR segment that names the value's place, for MSH-16 AL, ER or absent.
std::shared_ptr<hl7::Message> buildFaultResponse(hl7::OrderControl control,
                                                 const std::shared_ptr<hl7::Message>& incoming,
                                                 const HL7Converter& converter, const hl7::ErrorRecord& fault);

}
