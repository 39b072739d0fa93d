/*
 * Tells the converter which 2.5.1 classes to build for segment codes, messages and errors. Of the
 * message types only ACK is created here.
 */
#include "hl7/versions/v251/ConverterV251.h"

#include "hl7/MessageACK.h"
#include "hl7/v251/ERR.h"
#include "hl7/v251/OBR.h"
#include "hl7/v251/OBX.h"
#include "hl7/v251/ORC.h"
#include "hl7/v251/PID.h"
#include "hl7/v251/IPC.h"
#include "hl7/v251/PV1.h"
#include "hl7/v251/TQ1.h"

namespace hl7::v251 {

std::shared_ptr<Message> ConverterV251::createResponse(AckCode, int, const std::shared_ptr<Message>&) const
{
    // No response is built for any code or request, so callers must expect null.
    return nullptr;
}

const HL7Converter::SegmentFactories& ConverterV251::versionSegments() const
{
    // Built once on the first call and shared afterwards; a new segment type needs its entry here.
    static const SegmentFactories factories = {{"ERR", make<ERR>}, {"PID", make<PID>}, {"PV1", make<PV1>},
                                               {"ORC", make<ORC>}, {"OBR", make<OBR>}, {"OBX", make<OBX>}, {"TQ1", make<TQ1>}, {"IPC", make<IPC>}};
    return factories;
}

std::shared_ptr<Message> ConverterV251::createMessage(MessageType type) const
{
    switch (type) {
    case MessageType::ACK:
        return makeAck(version());
    default:
        return nullptr;
    }
}

std::shared_ptr<hl7::ERR> ConverterV251::createErrorSegment() const
{
    // Inside this namespace ERR means the 2.5.1 segment, returned through the general type.
    return std::make_shared<ERR>();
}

}
