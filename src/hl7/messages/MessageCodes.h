#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace hl7 {

// MSH-9: the messages the system reads or writes.
enum class MessageType { ORM_O01, ORR_O02, OMI_O23, ORI_O24, OMG_O19, ORG_O20, ACK, Unset };

// MSH-12.
enum class Version { V2_3_1, V2_5_1, Unset };

// MSH-15 and MSH-16.
enum class AckType { AL, NE, ER, SU, Absent };

// MSH-11.
enum class ProcessingId { D, P, T, Absent };

// MSH-9.1, MSH-9.2 and MSH-9.3 of the order types; empty for ACK and Unset, whose trigger and
// structure are those of the acknowledged message.
QByteArray messageTypeCode(MessageType type);
QByteArray messageTypeTrigger(MessageType type);
QByteArray messageTypeStructure(MessageType type);
// Acknowledgements and order responses: what a peer answers a message with, never answered in turn.
bool isAnswerType(MessageType type);
// The type of MSH-9.1 and MSH-9.2; a given structure (MSH-9.3) must match an order type's own.
MessageType messageTypeFrom(const QByteArray& code, const QByteArray& trigger,
                            const std::optional<QByteArray>& structure);

QString versionText(Version version);
// Exact "2.3.1" or "2.5.1"; Unset for any other text.
Version versionFromText(const QString& text);

QString ackTypeText(AckType type);
// Absent for the empty text, nothing for a text outside the table.
std::optional<AckType> ackTypeFromText(const QString& text);

QString processingIdText(ProcessingId id);
// Nothing for a text outside "D", "P", "T".
std::optional<ProcessingId> processingIdFromText(const QString& text);

}
