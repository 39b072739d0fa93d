/*
 * Translates header codes between their texts and the enums. The numeric value of an enumerator is
 * its index in a constant table, so the enums in the header and the tables here must keep the same
 * order. The extra enumerators Unset and Absent lie past the end of their tables.
 */
#include "hl7/messages/MessageCodes.h"

#include "hl7/encoding/TextTable.h"

namespace hl7 {

namespace {

// One row of the order table: the three parts of MSH-9 for one message type.
struct OrderType {
    const char* code;
    const char* trigger;
    const char* structure;
};

// Indexed by MessageType, the six order types.
const std::array<OrderType, 6> orderTypes = {{
    {"ORM", "O01", "ORM_O01"},
    {"ORR", "O02", "ORR_O02"},
    {"OMI", "O23", "OMI_O23"},
    {"ORI", "O24", "ORI_O24"},
    {"OMG", "O19", "OMG_O19"},
    {"ORG", "O20", "ORG_O20"},
}};
// Positions follow the enums: V2_5_1 has the value 1 and so stands for "2.5.1". A new entry must
// go into both at the same place.
const std::array<const char*, 2> versions = {"2.3.1", "2.5.1"};
const std::array<const char*, 4> ackTypes = {"AL", "NE", "ER", "SU"};
const std::array<const char*, 3> processingIds = {"D", "P", "T"};

const OrderType* orderType(MessageType type)
{
    const int index = int(type);
    // ACK is 6 and Unset 7, both past the six rows, so they give null and the callers choose the
    // fallback.
    return index < int(orderTypes.size()) ? &orderTypes[size_t(index)] : nullptr;
}

}

QByteArray messageTypeCode(MessageType type)
{
    const OrderType* order = orderType(type);
    if (order)
        return order->code;
    return type == MessageType::ACK ? QByteArray("ACK") : QByteArray();
}

bool isAnswerType(MessageType type)
{
    return type == MessageType::ACK || type == MessageType::ORR_O02 || type == MessageType::ORI_O24
        || type == MessageType::ORG_O20;
}

QByteArray messageTypeTrigger(MessageType type)
{
    const OrderType* order = orderType(type);
    return order ? QByteArray(order->trigger) : QByteArray();
}

QByteArray messageTypeStructure(MessageType type)
{
    const OrderType* order = orderType(type);
    return order ? QByteArray(order->structure) : QByteArray();
}

MessageType messageTypeFrom(const QByteArray& code, const QByteArray& trigger,
                            const std::optional<QByteArray>& structure)
{
    // The code alone decides for ACK; its trigger and structure vary with the acknowledged message
    // and are not looked at.
    if (code == "ACK")
        return MessageType::ACK;
    for (size_t i = 0; i < orderTypes.size(); ++i) {
        const OrderType& order = orderTypes[i];
        if (code != order.code || trigger != order.trigger)
            continue;
        // Pass nothing, not an empty array, when the structure is absent: "ORM" and "O01" without
        // one give ORM_O01, but with an empty one they give Unset.
        if (structure && *structure != order.structure)
            return MessageType::Unset;
        return MessageType(i);
    }
    return MessageType::Unset;
}

QString versionText(Version version)
{
    return textAt(versions, int(version));
}

Version versionFromText(const QString& text)
{
    const std::optional<int> index = indexOfText(versions, text);
    return index ? Version(*index) : Version::Unset;
}

QString ackTypeText(AckType type)
{
    return textAt(ackTypes, int(type));
}

std::optional<AckType> ackTypeFromText(const QString& text)
{
    if (text.isEmpty())
        return AckType::Absent;
    const std::optional<int> index = indexOfText(ackTypes, text);
    return index ? std::optional<AckType>(AckType(*index)) : std::nullopt;
}

QString processingIdText(ProcessingId id)
{
    return textAt(processingIds, int(id));
}

std::optional<ProcessingId> processingIdFromText(const QString& text)
{
    // There is no branch for the empty text as in ackTypeFromText, so Absent is not returned here.
    const std::optional<int> index = indexOfText(processingIds, text);
    return index ? std::optional<ProcessingId>(ProcessingId(*index)) : std::nullopt;
}

}
