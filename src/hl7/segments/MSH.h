#pragma once

#include "hl7/encoding/EncodingCharacters.h"
#include "hl7/encoding/HostCharsets.h"
#include "hl7/messages/MessageCodes.h"
#include "hl7/segments/Segment.h"

#include <QDateTime>

namespace hl7 {

// The message header. MSH-4, -6, -8, -13, -14 and -17 are not kept; the separators are the
// reader's and writer's business.
class MSH : public Segment {
public:
    MSH();

    // Reads MSH-18 to choose the codec, then the header. A host encoding that names no codec
    // fails at MSH-18 as an unsupported character set.
    bool parseWithCharset(const FieldList& fields, ErrorRecord& error, const HostCharsets& host);
    // Field list index k holds MSH-(k+2).
    bool parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec) override;
    // Seventeen fields for the storage text: the MSH-2 placeholder, then MSH-3 to MSH-18.
    FieldList serialise(QTextCodec* codec) const override;

    // MSH-9 from the components of its first repetition; false with fewer than two.
    bool parseMessageType(const QList<Component>& components);
    Repetition messageTypeRepetition() const;
    // The MSH line of the wire text. Every value taken from a peer or a setting is escaped, so
    // that none can end a field, the segment or the frame.
    QByteArray encodeMsh(const EncodingCharacters& characters = {}) const;

    MessageType messageType = MessageType::Unset;
    QByteArray messageStructure;
    Version version = Version::Unset;
    AckType acceptAckType = AckType::Absent;
    AckType applicationAckType = AckType::Absent;
    QString charset;
    QString versionText;
    QDateTime dateTime;
    QByteArray controlId;
    QString sendingApplication;
    QString receivingApplication;
    ProcessingId processingId = ProcessingId::Absent;
    QByteArray triggerEvent;

private:
    bool readAckTypes(const FieldList& fields, ErrorRecord& error);
    bool readApplications(const FieldList& fields, ErrorRecord& error);
    bool readDateTime(const FieldList& fields, ErrorRecord& error, QTextCodec* codec);
    bool readMessageType(const FieldList& fields, ErrorRecord& error);
    void readProcessingId(const FieldList& fields);
    bool readVersion(const FieldList& fields, ErrorRecord& error);
};

std::shared_ptr<MSH> makeSharedMsh();

}
