#include "hl7/types/CWE.h"

#include "hl7/types/Parts.h"

namespace hl7::types {

namespace {
    constexpr int partCount = 9;
    constexpr int countedParts = 6;
}

void CWE::parse(const Component& component, QTextCodec* codec)
{
    const QStringList p = readPieces(piecesOf(component), partCount, codec);
    identifier = p.at(0);
    text = p.at(1);
    codingSystem = p.at(2);
    alternateIdentifier = p.at(3);
    alternateText = p.at(4);
    alternateCodingSystem = p.at(5);
    codingSystemVersionId = p.at(6);
    alternateCodingSystemVersionId = p.at(7);
    originalText = p.at(8);
}

Component CWE::serialise(QTextCodec* codec) const
{
    return isEmpty() ? Component() : pieceComponent(parts(), codec);
}

bool CWE::isEmpty() const
{
    return parts().mid(0, countedParts).join(QString()).isEmpty();
}

QStringList CWE::parts() const
{
    return { identifier, text, codingSystem, alternateIdentifier, alternateText, alternateCodingSystem,
        codingSystemVersionId, alternateCodingSystemVersionId, originalText };
}

}
