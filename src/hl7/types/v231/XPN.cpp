/*
 * Joins the 2.3.1 family name to the shared components 2 to 8.
 */
#include "hl7/types/v231/XPN.h"

#include "hl7/types/Parts.h"

namespace hl7::v231::types {

bool XPN::parse(const Repetition& repetition, QTextCodec* codec)
{
    // An unsplit repetition still gives one part, so first() has an element and the whole text
    // becomes the family name.
    const QList<Component> parts = hl7::types::partsOf(repetition);
    family.parse(parts.first(), codec);
    parseBaseParts(parts, codec);
    return true;
}

Repetition XPN::serialise(QTextCodec* codec) const
{
    return hl7::types::compactRepetition(components(family.serialise(codec), codec));
}

bool XPN::isEmpty() const
{
    return family.isEmpty() && baseIsEmpty();
}

}
