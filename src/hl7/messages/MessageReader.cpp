/*
 * Turns the bytes of one received message into a Message and, where one is due, the answer to send
 * back. read calls readMessage, which checks the header, creates the message object, reads the
 * segments one by one and lets the message check their order. A failure can leave an error answer,
 * and a success can leave a commit acknowledgement. At the end read drops the answer if the input
 * was itself an answer. The converter supplies the host settings, the version and the objects
 * created on the way.
 */
#include "hl7/messages/MessageReader.h"

#include "hl7/encoding/FieldSplitter.h"
#include "hl7/messages/MessageACK.h"
#include "hl7/messages/MessageCodes.h"
#include "hl7/encoding/ParserLog.h"
#include "hl7/encoding/StorageText.h"
#include "hl7/messages/HL7Converter.h"
#include "settings/Hl7HostSettings.h"

#include <QDateTime>

namespace hl7 {

namespace {

// "MSH" and four more characters, so encodingCharacters can read indexes 3 to 6 without a check.
constexpr int shortestHeader = 7;
// The three-character id and the field separator; the fields start at index 4.
constexpr int shortestSegment = 4;

ErrorRecord located(ErrorRecord error, const QByteArray& segmentId, int sequence, int position = -1)
{
    error.segmentId = segmentId;
    error.segmentSequence = sequence;
    error.severity = Severity::Error;
    // Without a position the one already set by the segment's parser is kept.
    if (position >= 0)
        error.fieldPosition = position;
    return error;
}

ErrorRecord headerError(int mshField, int code)
{
    ErrorRecord error;
    error.errorCode = code;
    return located(error, "MSH", 1, mshField);
}

bool holdsControlCharacter(const QByteArray& value)
{
    return value.contains(dbOpen) || value.contains(dbClose) || value.contains(dbSegmentSeparator);
}

// Checks every level, since a repetition can carry text in its value, its components or their
// subcomponents.
bool holdsControlCharacter(const Repetition& repetition)
{
    if (holdsControlCharacter(repetition.value))
        return true;
    for (const Component& component : repetition.components) {
        if (holdsControlCharacter(component.value))
            return true;
        for (const QByteArray& subcomponent : component.subcomponents) {
            if (holdsControlCharacter(subcomponent))
                return true;
        }
    }
    return false;
}

// The index of the first field holding a character that the storage text cannot carry, or -1.
int fieldWithControlCharacter(const FieldList& fields)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        for (const Repetition& repetition : fields[i].repetitions) {
            if (holdsControlCharacter(repetition))
                return int(i);
        }
    }
    return -1;
}

// The separators named in the header and where the MSH body starts.
std::pair<EncodingCharacters, int> encodingCharacters(const QByteArray& piece)
{
    EncodingCharacters characters;
    characters.field = piece.at(3);
    characters.component = piece.at(4);
    characters.repetition = piece.at(5);
    // Escape and subcomponent characters are optional. "MSH|^~|" gives a body start of 6,
    // "MSH|^~\|" gives 7 and "MSH|^~\&|" gives 8, each time the index of the separator that ends
    // MSH-2.
    if (piece.at(6) == characters.field)
        return {characters, 6};
    characters.escape = piece.at(6);
    if (piece.size() > 7 && piece.at(7) != characters.field) {
        characters.subcomponent = piece.at(7);
        return {characters, 8};
    }
    return {characters, 7};
}

// Whether the frame's header names an answer to a message of the system: an acknowledgement
// (MSH-9 "ACK", with or without a trigger event) or an order response (ORR, ORG, ORI), read from
// its bytes so that it holds for a header that fails its checks as well.
bool namesAnswer(const QByteArray& bytes, char segmentSeparator)
{
    const QByteArray header = bytes.left(bytes.indexOf(segmentSeparator));
    if (!header.startsWith("MSH") || header.size() < shortestHeader)
        return false;
    // Index 0 is "MSH", index 1 MSH-2, index k MSH-(k+1).
    const QList<QByteArray> fields = header.split(header.at(3));
    if (fields.size() <= 8)
        return false;
    // Only the first component counts, so "ACK^O01" is read as "ACK" and an order response is
    // recognised whatever its trigger is.
    const QByteArray code = fields.at(8).split(header.at(4)).first();
    for (int type = 0; type < int(MessageType::Unset); ++type) {
        if (isAnswerType(MessageType(type)) && code == messageTypeCode(MessageType(type)))
            return true;
    }
    return false;
}

}

bool MessageReader::read(const QByteArray& bytes, std::shared_ptr<Message>& message,
                         std::shared_ptr<Message>& answer) const
{
    const bool parsed = readMessage(bytes, message, answer);
    if (!namesAnswer(bytes, char(m_converter.host->segmentSeparator)))
        return parsed;
    // An acknowledgement or an order response is never answered, whatever it holds: two systems
    // that answer each other's answers never stop. Unread, it still says it was an answer.
    answer.reset();
    // This substitute has no header: its msh is null.
    if (!message)
        message = makeAck(m_converter.version());
    return parsed;
}

// False with an answer means the sender is to be told of the error; false without one means the
// input is dropped without reply. message can be set even when the result is false.
bool MessageReader::readMessage(const QByteArray& bytes, std::shared_ptr<Message>& message,
                                std::shared_ptr<Message>& answer) const
{
    message.reset();
    answer.reset();
    QList<QByteArray> pieces = bytes.split(char(m_converter.host->segmentSeparator));
    // A separator after the last segment leaves an empty piece, which would be refused as too
    // short: two closed segments split into three pieces.
    if (!pieces.isEmpty() && pieces.last().isEmpty())
        pieces.removeLast();
    if (pieces.isEmpty() || !pieces.first().startsWith("MSH")) {
        parserError() << "Unsupported first HL7 segment";
        return false;
    }
    if (pieces.first().size() < shortestHeader) {
        parserError() << "Cannot parse HL7 message. First segment very small";
        return false;
    }
    const std::shared_ptr<MSH> header = readHeader(pieces.first(), answer);
    // readHeader has already set the answer, or left it empty if none is to be sent.
    if (!header)
        return false;
    message = createMessage(header->messageType);
    if (!message) {
        answer = m_converter.makeErrorAnswer(header, headerError(9, ErrorCode::UnsupportedMessageType));
        return false;
    }
    QTextCodec* codec = codecForCharset(header->charset, m_converter.charsets());
    if (!codec) {
        parserError() << "Cannot parse message from unsupported charset " << header->charset;
        answer = m_converter.makeErrorAnswer(header, headerError(18, ErrorCode::ApplicationInternalError));
        // The answer cannot use a charset for which there is no codec, so it declares UTF-8.
        if (answer)
            answer->msh->charset = QStringLiteral("UTF-8");
        return false;
    }
    Reading reading{header, encodingCharacters(pieces.first()).first, codec, {header}, nullptr};
    reading.segments.reserve(size_t(pieces.size()));
    // Piece 1 is the header, already in the list. n counts from 1 because it is also the segment
    // number in error records.
    for (int n = 2; n <= pieces.size(); ++n) {
        const bool goOn = readSegment(pieces.at(n - 1), n, reading);
        answer = reading.answer;
        // Stops only when reading cannot go on. A segment with bad content returns true, so one
        // answer can report the errors of several segments.
        if (!goOn)
            return false;
    }
    // The answer already holds the segment errors, so the order of the segments is not checked any
    // more.
    if (reading.segmentFailed)
        return false;
    ErrorRecord error;
    bool parsed = false;
    try {
        parsed = message->parse(reading.segments, error);
    } catch (const std::exception& e) {
        parserError() << "Cannot read HL7 message: " << e.what();
        // The parser may have filled the record partly before it threw, so it starts empty again.
        error = ErrorRecord();
        error.errorCode = ErrorCode::ApplicationInternalError;
    }
    if (!parsed) {
        answer = m_converter.makeErrorAnswer(header, error);
        return false;
    }
    answer = commitAcknowledgement(header);
    return true;
}

std::shared_ptr<MSH> MessageReader::readHeader(const QByteArray& piece, std::shared_ptr<Message>& answer) const
{
    // The body starts at the separator that ends MSH-2, so the first field of the split is empty
    // and MSH-3 has index 1.
    const auto [characters, bodyStart] = encodingCharacters(piece);
    auto header = std::dynamic_pointer_cast<MSH>(m_converter.createSegment("MSH"));
    FieldList fields;
    try {
        fields = splitFields(piece.mid(bodyStart), characters);
    } catch (const std::exception& e) {
        parserError() << "Critical message parsing error: " << e.what();
        return nullptr;
    }
    const QString service = m_converter.host->serviceIdentificator;
    ErrorRecord error;
    if (!header->parseWithCharset(fields, error, m_converter.charsets())) {
        // A message addressed to another application gets no answer, even if its header is faulty.
        // An empty receiver counts as addressed to this service.
        if (!header->receivingApplication.isEmpty() && header->receivingApplication != service)
            return nullptr;
        // An error answer needs the field at fault; without one the error is only logged.
        if (error.fieldPosition <= 0) {
            parserError() << "Cannot create answer for error parsing message";
            return nullptr;
        }
        answer = m_converter.makeErrorAnswer(header, located(error, "MSH", 1));
        return nullptr;
    }
    if (!header->receivingApplication.isEmpty() && header->receivingApplication != service)
        return nullptr;
    // Allows for a sender whose clock runs ahead: with clockSkewSeconds at 60, a header stamped 45
    // seconds from now passes and one stamped 90 seconds from now is refused.
    if (header->dateTime > QDateTime::currentDateTime().addSecs(m_converter.clockSkewSeconds)) {
        parserError() << "Parse HL7 message in future created";
        answer = m_converter.makeErrorAnswer(header, headerError(7, ErrorCode::TableValueNotFound));
        return nullptr;
    }
    if (header->version != m_converter.version()) {
        answer = m_converter.makeErrorAnswer(header, headerError(12, ErrorCode::UnsupportedVersionId));
        return nullptr;
    }
    // Index k of the header's field list is MSH-(k+2).
    if (const int index = fieldWithControlCharacter(fields); index >= 0) {
        answer = m_converter.makeErrorAnswer(header, headerError(index + 2, ErrorCode::DataTypeError));
        return nullptr;
    }
    return header;
}

std::shared_ptr<Message> MessageReader::createMessage(MessageType type) const
{
    const Hl7HostSettings& host = *m_converter.host;
    // The three incoming orders each need their switch in the host settings, while responses and
    // acknowledgements are accepted without one. Null for the rest makes readMessage answer with
    // an unsupported type.
    const bool accepted = (type == MessageType::ORM_O01 && host.inOrm) || (type == MessageType::OMI_O23 && host.inOmi)
        || (type == MessageType::OMG_O19 && host.inOmg) || type == MessageType::ORR_O02 || type == MessageType::ORI_O24
        || type == MessageType::ORG_O20 || type == MessageType::ACK;
    return accepted ? m_converter.createMessage(type) : nullptr;
}

bool MessageReader::readSegment(const QByteArray& piece, int n, Reading& reading) const
{
    if (piece.size() < shortestSegment) {
        parserError() << "Cannot parse HL7 message. Segment number " << n << " very small";
        ErrorRecord error;
        error.segmentSequence = n;
        error.errorCode = ErrorCode::RequiredFieldMissing;
        // Replaces an answer collected so far, so the earlier segment errors are not sent with
        // this one.
        reading.answer = m_converter.makeErrorAnswer(reading.header, error);
        return false;
    }
    const QByteArray id = piece.left(3);
    const std::shared_ptr<Segment> segment = m_converter.createSegment(id);
    FieldList fields;
    try {
        fields = splitFields(piece.mid(shortestSegment), reading.characters);
    } catch (const std::exception& e) {
        parserError() << "Critical message parsing error: " << e.what();
        return false;
    }
    ErrorRecord error;
    bool parsed = false;
    if (const int index = fieldWithControlCharacter(fields); index >= 0) {
        // The split started after the separator, so index 0 is field 1; in the header, index 0 is
        // MSH-2. The test comes before parse, so such a value does not reach the segment.
        error.fieldPosition = index + 1;
        error.errorCode = ErrorCode::DataTypeError;
    } else {
        try {
            parsed = segment->parse(fields, error, reading.codec);
        } catch (const std::exception& e) {
            parserError() << "Cannot read HL7 segment " << QString::fromLatin1(id) << ": " << e.what();
            error.errorCode = ErrorCode::DataTypeError;
        }
    }
    if (!parsed)
        addAnswerError(located(error, id, n), reading);
    // A failed segment is added too, but segmentFailed stops readMessage before the list reaches
    // the message's parse.
    reading.segments.push_back(segment);
    return true;
}

void MessageReader::addAnswerError(const ErrorRecord& error, Reading& reading) const
{
    reading.segmentFailed = true;
    auto ack = std::dynamic_pointer_cast<MessageACK>(reading.answer);
    // The first failed segment creates the answer and later ones add an ERR to it: three failures
    // give one answer, extended twice. An answer of another class cannot be extended and is
    // replaced.
    if (!ack) {
        reading.answer = m_converter.makeErrorAnswer(reading.header, error);
        return;
    }
    const std::shared_ptr<ERR> err = m_converter.createErrorSegment();
    err->addError(error);
    ack->addErr(err);
}

std::shared_ptr<Message> MessageReader::commitAcknowledgement(const std::shared_ptr<MSH>& header) const
{
    // Called only for a message that was read without error, so ER asks for nothing here, just
    // like NE or an absent value.
    if (header->acceptAckType != AckType::AL && header->acceptAckType != AckType::SU)
        return nullptr;
    auto ack = makeAck(m_converter.version());
    ack->addSegment(makeMsa(AckCode::CA, header->controlId, ErrorCode::MessageAccepted, QString()));
    // Answers in the sender's charset, or in the host's own encoding if the header names none.
    const QString charset = header->charset.isEmpty() ? m_converter.host->encoding : header->charset;
    // The roles are swapped: this service becomes the sender and the original sender the receiver.
    // Passing the header lets the acknowledgement take over its trigger and structure.
    ack->initHeader(m_converter.host->serviceIdentificator, header->sendingApplication, charset, header);
    return ack;
}

}
