#pragma once

#include "hl7/encoding/EncodingCharacters.h"
#include "hl7/messages/Message.h"

class HL7Converter;

namespace hl7 {

// Reads the bytes of one frame into a message of the converter's version with the answer the peer
// is due: the commit acknowledgement, or the error answer of a message that cannot be taken.
class MessageReader {
public:
    explicit MessageReader(const HL7Converter& converter) : m_converter(converter) { }

    // An acknowledgement or an order response (MSH-9 ACK, ORR, ORG, ORI) gets no answer; when
    // its header cannot be read, the message is an empty ACK of the converter's version.
    bool read(const QByteArray& bytes, std::shared_ptr<Message>& message, std::shared_ptr<Message>& answer) const;

private:
    bool readMessage(const QByteArray& bytes, std::shared_ptr<Message>& message,
                     std::shared_ptr<Message>& answer) const;
    // The header from the first piece; none when the peer gets no answer (the answer then stays as
    // it is) or when it gets the error answer set here.
    std::shared_ptr<MSH> readHeader(const QByteArray& piece, std::shared_ptr<Message>& answer) const;
    std::shared_ptr<Message> createMessage(MessageType type) const;
    struct Reading {
        std::shared_ptr<MSH> header;
        EncodingCharacters characters;
        QTextCodec* codec = nullptr;
        SegmentList segments;
        std::shared_ptr<Message> answer;
        bool segmentFailed = false;
    };

    // Reads segment n into the list; a failing segment adds its error to the answer. False when
    // reading stops.
    bool readSegment(const QByteArray& piece, int n, Reading& reading) const;
    void addAnswerError(const ErrorRecord& error, Reading& reading) const;
    std::shared_ptr<Message> commitAcknowledgement(const std::shared_ptr<MSH>& header) const;

    const HL7Converter& m_converter;
};

}
