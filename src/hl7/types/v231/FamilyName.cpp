/*
 * Maps a family name and its prefix to subcomponents 1 and 2 and back. Without a prefix, "Beek" is
 * written as the component's own text.
 */
#include "hl7/types/v231/FamilyName.h"

#include "hl7/types/Parts.h"

namespace hl7::v231::types {

bool FamilyName::parse(const Component& component, QTextCodec* codec)
{
    const QStringList parts = hl7::types::readPieces(hl7::types::piecesOf(component), 2, codec);
    familyName = parts.at(0);
    lastNamePrefix = parts.at(1);
    return true;
}

Component FamilyName::serialise(QTextCodec* codec) const
{
    return hl7::types::pieceComponent({familyName, lastNamePrefix}, codec);
}

}
