#include "hl7/messages/HL7Converter.h"

#include "core/Guarded.h"
#include "hl7/encoding/FieldJoiner.h"
#include "hl7/messages/MessageACK.h"
#include "hl7/encoding/ParserLog.h"
#include "hl7/encoding/StorageText.h"
#include "hl7/segments/UnparsedSegment.h"
#include "hl7/segments/ZDS.h"
#include "hl7/messages/MessageReader.h"
#include "settings/Hl7HostSettings.h"

#include <QTextCodec>

using namespace hl7;

namespace {

bool isReject(const ErrorRecord& error)
{
    return error.fieldPosition == 9 || error.fieldPosition == 11 || error.fieldPosition == 12;
}

}

bool HL7Converter::parseMessage(const QByteArray& bytes, std::shared_ptr<Message>& message,
                                std::shared_ptr<Message>& answer) const
{
    return runGuarded([&] { return MessageReader(*this).read(bytes, message, answer); },
                      [&](const Escaped& escaped) {
                          parserError() << "Critical message parsing error: " << escaped.what();
                          message.reset();
                          answer.reset();
                          return false;
                      });
}

std::shared_ptr<Message> HL7Converter::makeErrorAnswer(const std::shared_ptr<const MSH>& incoming,
                                                       const ErrorRecord& error) const
{
    if (incoming->acceptAckType == AckType::NE || incoming->acceptAckType == AckType::SU)
        return nullptr;
    const bool original = incoming->acceptAckType == AckType::Absent && incoming->applicationAckType == AckType::Absent;
    AckCode code = original ? AckCode::AE : AckCode::CE;
    if (isReject(error))
        code = original ? AckCode::AR : AckCode::CR;
    auto ack = makeAck(version());
    ack->addSegment(makeMsa(code, incoming->controlId, error.errorCode, QString()));
    const std::shared_ptr<ERR> err = createErrorSegment();
    err->addError(error);
    ack->addErr(err);
    // An answer in a charset without codec could not be written; it goes in UTF-8 then.
    const QString charset
        = codecForCharset(incoming->charset, charsets()) ? incoming->charset : QStringLiteral("UTF-8");
    ack->initHeader(incoming->receivingApplication, incoming->sendingApplication, charset, incoming);
    return ack;
}

QByteArray HL7Converter::encodeMessage(const std::shared_ptr<Message>& message) const
{
    if (!message)
        return QByteArray();
    if (!message->msh)
        message->initHeader(host->serviceIdentificator, QString(), host->encoding);
    QTextCodec* codec = codecForCharset(message->msh->charset, charsets());
    if (!codec) {
        parserError() << "Cannot encode message. Codec for '" << message->msh->charset << "' is not support.";
        return QByteArray();
    }
    const EncodingCharacters standard;
    // Every segment ends with the separator, the last one too.
    const char separator = char(host->segmentSeparator);
    QByteArray wire(1, char(host->startByte));
    wire += message->msh->encodeMsh(standard) + separator;
    for (const auto& segment : message->segments())
        wire += joinSegmentLine(segment->name(), segment->serialise(codec), standard) + separator;
    return wire + host->endByte;
}

std::shared_ptr<Message> HL7Converter::messageFromDbText(const QString& text) const
{
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    if (!utf8) {
        parserError() << "Cannot get UTF-8 text codec for decode from DB";
        return nullptr;
    }
    try {
        const QList<QByteArray> pieces = text.toUtf8().split(dbSegmentSeparator);
        SegmentList segments;
        segments.reserve(size_t(pieces.size()));
        ErrorRecord error;
        for (const QByteArray& piece : pieces) {
            const std::shared_ptr<Segment> segment = createSegment(piece.left(3));
            if (!segment->parse(fieldsFromDbText(piece.mid(3)), error, utf8))
                return nullptr;
            segments.push_back(segment);
        }
        const auto header = std::dynamic_pointer_cast<MSH>(segments.front());
        if (!header || header->version != version())
            return nullptr;
        const std::shared_ptr<Message> message = createMessage(header->messageType);
        if (!message || !message->parse(segments, error))
            return nullptr;
        return message;
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::shared_ptr<Message> HL7Converter::createStatusMessage(const std::shared_ptr<Message>&, const StatusFacts&) const
{
    return nullptr;
}

HostCharsets HL7Converter::charsets() const
{
    return HostCharsets{host->encoding, host->unicode_enterpretator};
}

std::shared_ptr<Segment> HL7Converter::createSegment(const QByteArray& id) const
{
    const SegmentFactories& typed = versionSegments();
    if (const auto factory = typed.find(id); factory != typed.end())
        return factory->second();
    if (id == "MSH")
        return makeSharedMsh();
    if (id == "MSA")
        return std::make_shared<MSA>();
    if (id == "ZDS")
        return std::make_shared<ZDS>();
    return std::make_shared<UnparsedSegment>(id, segmentTypeFromName(id));
}

void HL7Converter::fillOrmAnswer(MessageORR& response, const MessageORM& order, bool copyOrc) const
{
    OrrPatientGroup patient{order.pid, {}, {}};
    if (order.orc) {
        OrrOrderGroup answered;
        answered.orc = copyOrc ? order.orc->clone() : order.orc;
        if (order.obr) {
            answered.obr = order.obr->clone();
        } else {
            ErrorRecord missing;
            missing.segmentId = "OBR";
            missing.errorCode = ErrorCode::RequiredFieldMissing;
            const std::shared_ptr<ERR> err = createErrorSegment();
            err->addError(missing);
            response.addError(err);
        }
        patient.orders.push_back(answered);
    }
    response.patients.push_back(patient);
}

void HL7Converter::completeResponse(OrderResponseMessage& response, AckCode ackCode, int errorCondition,
                                    const Message& order) const
{
    response.msa = makeMsa(ackCode, order.msh ? order.msh->controlId : QByteArray(), errorCondition, QString());
    const QString receiver = order.msh ? order.msh->sendingApplication : QString();
    const QString charset = order.msh ? order.msh->charset : QString();
    response.initHeader(host->serviceIdentificator, receiver, charset);
}
