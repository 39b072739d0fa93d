/*
 * Converts the six parts of a coded element between texts and either a whole repetition or a
 * single component. Both forms pass through parts and setParts, whose orders must agree.
 */
#include "hl7/types/CE.h"

#include "hl7/types/Parts.h"

namespace hl7::types {

namespace {
constexpr int cePartCount = 6;
}

void CE::parse(const Repetition& repetition, QTextCodec* codec)
{
    // The list is padded to six texts, so missing parts become empty instead of keeping old
    // values.
    setParts(readTexts(partsOf(repetition), cePartCount, codec));
}

void CE::parseComponent(const Component& component, QTextCodec* codec)
{
    setParts(readPieces(piecesOf(component), cePartCount, codec));
}

Repetition CE::serialise(QTextCodec* codec) const
{
    return compactRepetition(textComponents(parts(), codec));
}

Component CE::serialiseComponent(QTextCodec* codec) const
{
    return pieceComponent(parts(), codec);
}

bool CE::isEmpty() const
{
    return parts().join(QString()).isEmpty();
}

QStringList CE::parts() const
{
    return {identifier, text, codingSystem, alternateIdentifier, alternateText, alternateCodingSystem};
}

void CE::setParts(const QStringList& parts)
{
    // All six entries must be present, as at does not allow for a missing one.
    identifier = parts.at(0);
    text = parts.at(1);
    codingSystem = parts.at(2);
    alternateIdentifier = parts.at(3);
    alternateText = parts.at(4);
    alternateCodingSystem = parts.at(5);
}

}
