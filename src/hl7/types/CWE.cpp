/*
 * Extends the coded element by three parts, with all nine lying in the subcomponents of one
 * component.
 */
#include "hl7/types/CWE.h"

#include "hl7/types/Parts.h"

namespace hl7::types {

namespace {
constexpr int cwePartCount = 9;
constexpr int codedParts = 6;
}

void CWE::parse(const Component& component, QTextCodec* codec)
{
    const QStringList texts = readPieces(piecesOf(component), cwePartCount, codec);
    // The base takes the first six texts, and the last three follow at indexes 6 to 8.
    setParts(texts.mid(0, codedParts));
    codingSystemVersionId = texts.at(6);
    alternateCodingSystemVersionId = texts.at(7);
    originalText = texts.at(8);
}

Component CWE::serialise(QTextCodec* codec) const
{
    if (isEmpty())
        return Component();
    // parts returns a new list, so appending to it does not change the element.
    return pieceComponent(parts() << codingSystemVersionId << alternateCodingSystemVersionId << originalText, codec);
}

}
