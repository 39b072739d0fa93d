/*
 * Shares the reading and writing of components 2 to 8 between the person name versions. A derived
 * parse calls parseBaseParts with all components, and its serialise puts its own family name in
 * front through components().
 */
#include "hl7/types/XPN.h"

#include "hl7/types/Parts.h"

namespace hl7::types {

namespace {
// Components 2 to 8.
constexpr int basePartCount = 7;
}

QString XPN::dicomFamilyPart() const
{
    QString part = familyPrefixText();
    if (!part.isEmpty() && !familyText().isEmpty())
        part += QLatin1Char(' ');
    return part + familyText();
}

void XPN::parseBaseParts(const QList<Component>& parts, QTextCodec* codec)
{
    // Skipping the family name puts component 2 at index 0. Missing components come back as empty
    // texts, so all seven indices exist and old values are overwritten.
    const QStringList texts = readTexts(parts.mid(1), basePartCount, codec);
    givenName = texts.at(0);
    middleName = texts.at(1);
    suffix = texts.at(2);
    prefix = texts.at(3);
    degree = texts.at(4);
    nameTypeCode = texts.at(5);
    nameRepresentationCode = texts.at(6);
}

QList<Component> XPN::components(const Component& familyName, QTextCodec* codec) const
{
    return QList<Component>{familyName} + textComponents(baseParts(), codec);
}

bool XPN::baseIsEmpty() const
{
    return baseParts().join(QString()).isEmpty();
}

// The order is the component order, which components() writes out as it stands.
QStringList XPN::baseParts() const
{
    return {givenName, middleName, suffix, prefix, degree, nameTypeCode, nameRepresentationCode};
}

}
