/*
 * Fills the family name hooks of the base person from a name and prefix pair.
 */
#include "hl7/v231/types/XCN.h"

namespace hl7::v231::types {

bool XCN::parseFamilyName(const Component& component, QTextCodec* codec)
{
    // The reader's result is dropped, so no family name makes the person fail.
    family.parse(component, codec);
    return true;
}

Component XCN::serialiseFamilyName(QTextCodec* codec) const
{
    return family.serialise(codec);
}

QString XCN::familyName() const
{
    return family.familyName;
}

QString XCN::familyNamePrefix() const
{
    return family.lastNamePrefix;
}

bool XCN::familyNameIsEmpty() const
{
    return family.isEmpty();
}

}
