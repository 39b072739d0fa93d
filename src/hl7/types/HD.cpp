/*
 * Reads and writes a designator of up to three subcomponents.
 */
#include "hl7/types/HD.h"

#include "hl7/types/Parts.h"

namespace hl7::types {

namespace {
constexpr int hdPartCount = 3;
}

bool HD::parse(const Component& component, QTextCodec* codec)
{
    const QList<QByteArray> pieces = piecesOf(component);
    // Tested before assigning, so a refused component changes nothing. A blank component passes,
    // because piecesOf turns it into one empty piece.
    if (pieces.size() > hdPartCount)
        return false;
    const QStringList parts = readPieces(pieces, hdPartCount, codec);
    namespaceId = parts.at(0);
    universalId = parts.at(1);
    universalIdType = parts.at(2);
    return true;
}

Component HD::serialise(QTextCodec* codec) const
{
    return pieceComponent({namespaceId, universalId, universalIdType}, codec);
}

bool HD::isEmpty() const
{
    return namespaceId.isEmpty() && universalId.isEmpty() && universalIdType.isEmpty();
}

}
