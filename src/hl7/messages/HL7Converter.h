#pragma once

#include "hl7/segments/ERR.h"
#include "hl7/encoding/HostCharsets.h"
#include "hl7/messages/Message.h"
#include "hl7/messages/MessageORM.h"
#include "hl7/messages/MessageORR.h"
#include "hl7/messages/StatusFacts.h"
#include "settings/ServicesSettings.h"

#include <map>

struct Hl7HostSettings;

// Everything of one host that depends on its HL7 version: the factory of segments, messages and
// error segments, the reader and writer of wire and storage text, and the order responses. Used
// on the host's thread only; it never changes after construction.
class HL7Converter {
public:
    // The host settings outlive the converter. A message may be dated up to clockSkewSeconds ahead
    // of the server's clock.
    explicit HL7Converter(const Hl7HostSettings* host, int clockSkewSeconds = ServicesSettings::defaultHl7MaxClockSkew)
        : host(host), clockSkewSeconds(clockSkewSeconds)
    {
    }
    virtual ~HL7Converter() = default;
    HL7Converter(const HL7Converter&) = delete;
    HL7Converter& operator=(const HL7Converter&) = delete;

    // The order response of this version to an order message, or none for an order type the
    // version does not answer.
    virtual std::shared_ptr<hl7::Message> createResponse(hl7::AckCode ackCode, int errorCondition,
                                                         const std::shared_ptr<hl7::Message>& order) const = 0;
    // The order-status message of a stored order, without header; none where the version or the
    // order type reports no status.
    virtual std::shared_ptr<hl7::Message> createStatusMessage(const std::shared_ptr<hl7::Message>& order,
                                                              const hl7::StatusFacts& facts) const;
    virtual hl7::Version version() const = 0;
    // Any id gives a segment; ids the version does not model give an unparsed one.
    virtual std::shared_ptr<hl7::Segment> createSegment(const QByteArray& id) const;
    // None for a type the version does not offer.
    virtual std::shared_ptr<hl7::Message> createMessage(hl7::MessageType type) const = 0;
    virtual std::shared_ptr<hl7::ERR> createErrorSegment() const = 0;

    // Reads the bytes of one frame. True when the message was read completely; the answer is then
    // its commit acknowledgement when MSH-15 asks for one. On false the answer, when set, is the
    // error answer for the peer. An acknowledgement is never answered. Nothing thrown while reading
    // leaves this call.
    bool parseMessage(const QByteArray& bytes, std::shared_ptr<hl7::Message>& message,
                      std::shared_ptr<hl7::Message>& answer) const;
    // The error acknowledgement of a message that could not be taken; none when MSH-15 says NE or
    // SU.
    std::shared_ptr<hl7::Message> makeErrorAnswer(const std::shared_ptr<const hl7::MSH>& incoming,
                                                  const hl7::ErrorRecord& error) const;
    // The framed wire text; empty when the header's charset has no codec.
    QByteArray encodeMessage(const std::shared_ptr<hl7::Message>& message) const;
    // A message of this version from its storage text; none when the text does not rebuild.
    std::shared_ptr<hl7::Message> messageFromDbText(const QString& text) const;

    hl7::HostCharsets charsets() const;

    const Hl7HostSettings* host;
    const int clockSkewSeconds;

protected:
    using SegmentFactories = std::map<QByteArray, std::shared_ptr<hl7::Segment> (*)()>;
    // The segment classes of the version by id, besides MSH, MSA and ZDS.
    virtual const SegmentFactories& versionSegments() const = 0;
    // The patient and order of an ORM in its ORR: the ORM's own PID, its ORC itself or a copy, and a
    // copy of its OBR. An order whose detail is no OBR is answered without one, and an ERR says so.
    void fillOrmAnswer(hl7::MessageORR& response, const hl7::MessageORM& order, bool copyOrc) const;
    // The MSA and the header that answer the order.
    void completeResponse(hl7::OrderResponseMessage& response, hl7::AckCode ackCode, int errorCondition,
                          const hl7::Message& order) const;
    template <typename T>
    static std::shared_ptr<hl7::Segment> make()
    {
        return std::make_shared<T>();
    }
};
