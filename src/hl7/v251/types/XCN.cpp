/*
 * Fills the family name hooks of the base person from an FN.
 */
#include "hl7/v251/types/XCN.h"

namespace hl7::v251::types {

bool XCN::parseFamilyName(const Component& component, QTextCodec* codec)
{
    // A false result goes back to the base parse, which records an error for component 2.
    return family.parse(component, codec);
}

Component XCN::serialiseFamilyName(QTextCodec* codec) const
{
    return family.serialise(codec);
}

QString XCN::familyName() const
{
    return family.surname;
}

QString XCN::familyNamePrefix() const
{
    return family.ownSurnamePrefix;
}

bool XCN::familyNameIsEmpty() const
{
    return family.isEmpty();
}

}
