/*
 * Reads and writes an identifier of up to four text components.
 */
#include "hl7/types/EI.h"

#include "hl7/types/Parts.h"

namespace hl7::types {

namespace {
constexpr int eiPartCount = 4;
}

bool EI::parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec)
{
    const QList<Component> parts = partsOf(repetition);
    // Checked before anything is assigned, so a refused value leaves the members as they were.
    // Blank components at the end count too.
    if (parts.size() > eiPartCount)
        return failReading(error, ErrorCode::DataTypeError);
    const QStringList texts = readTexts(parts, eiPartCount, codec);
    entityIdentifier = texts.at(0);
    namespaceId = texts.at(1);
    universalId = texts.at(2);
    universalIdType = texts.at(3);
    return true;
}

Repetition EI::serialise(QTextCodec* codec) const
{
    // An entity identifier alone becomes plain text, while a namespace alone keeps a blank first
    // component before it.
    return compactRepetition(textComponents({entityIdentifier, namespaceId, universalId, universalIdType}, codec));
}

bool EI::isEmpty() const
{
    return entityIdentifier.isEmpty() && namespaceId.isEmpty() && universalId.isEmpty() && universalIdType.isEmpty();
}

}
