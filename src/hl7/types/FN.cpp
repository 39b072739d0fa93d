/*
 * Reads and writes a family name whose five parts are the subcomponents of one component.
 */
#include "hl7/types/FN.h"

#include "hl7/types/Parts.h"

namespace hl7::types {

namespace {
constexpr int fnPartCount = 5;
}

bool FN::parse(const Component& component, QTextCodec* codec)
{
    // Returns before assigning, so the members keep their earlier values.
    if (isBlank(component))
        return false;
    const QStringList parts = readPieces(piecesOf(component), fnPartCount, codec);
    surname = parts.at(0);
    ownSurnamePrefix = parts.at(1);
    ownSurname = parts.at(2);
    surnamePrefixFromPartner = parts.at(3);
    surnameFromPartner = parts.at(4);
    // The parts are stored before this test: an empty surname followed by the prefix "van" returns
    // false, yet the prefix is set.
    return !(surname.isEmpty() && component.subcomponents.size() > 1);
}

Component FN::serialise(QTextCodec* codec) const
{
    return pieceComponent({surname, ownSurnamePrefix, ownSurname, surnamePrefixFromPartner, surnameFromPartner}, codec);
}

bool FN::isEmpty() const
{
    return surname.isEmpty() && ownSurnamePrefix.isEmpty() && ownSurname.isEmpty() && surnamePrefixFromPartner.isEmpty()
        && surnameFromPartner.isEmpty();
}

}
