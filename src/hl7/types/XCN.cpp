/*
 * Reads a person from a repetition and writes it back, leaving component 2 to the hooks of the
 * derived class. Components 1 to 7 become fields and those from 8 on are kept whole by position.
 * The DICOM name is built from both, since the name type code sits among the kept ones.
 */
#include "hl7/types/XCN.h"

namespace hl7::types {

namespace {

constexpr int idNumberComponent = 1;
constexpr int familyNameComponent = 2;
constexpr int xcnFirstKeptComponent = 8;
constexpr int nameTypeCodeComponent = 10;

}

// An empty repetition succeeds and changes no field. On failure the fields read so far stay set.
bool XCN::parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec)
{
    if (repetition.value.isEmpty() && repetition.components.isEmpty())
        return true;
    const QList<Component> parts = partsOf(repetition);
    if (const Component* id = filledComponent(parts, idNumberComponent)) {
        bool ok = false;
        // The number is decimal and loses leading zeros: "0042" becomes 42, while "12A" fails with
        // component 1.
        idNumber = textOf(*id, codec).toInt(&ok, 10);
        if (!ok)
            return failReading(error, ErrorCode::DataTypeError, idNumberComponent);
    }
    // A blank family name never reaches the hook, so it cannot be refused.
    if (const Component* family = filledComponent(parts, familyNameComponent)) {
        if (!parseFamilyName(*family, codec))
            return failReading(error, ErrorCode::DataTypeError, familyNameComponent);
    }
    QString* const texts[] = {&givenName, &middleName, &suffix, &prefix, &degree};
    for (int i = 0; i < 5; ++i) {
        // Components 3 to 7 in order: i = 0 reads the given name at 3, i = 4 the degree at 7.
        if (const Component* component = filledComponent(parts, familyNameComponent + 1 + i))
            *texts[i] = textOf(*component, codec);
    }
    furtherComponents = keepComponents(parts, xcnFirstKeptComponent);
    return true;
}

Repetition XCN::serialise(QTextCodec* codec) const
{
    QList<Component> components;
    // An ID number of 0 stands for none and is written as an empty component.
    components << textComponent(idNumber != 0 ? QString::number(idNumber) : QString(), codec)
               << serialiseFamilyName(codec);
    components += textComponents({givenName, middleName, suffix, prefix, degree}, codec);
    placeKept(components, furtherComponents);
    return compactRepetition(components);
}

QString XCN::dicomPersonName() const
{
    if (isEmpty())
        return QString();
    const auto nameType = furtherComponents.find(nameTypeCodeComponent);
    // A missing component 10 gives an empty code, which counts as a legal name.
    const QByteArray code = nameType == furtherComponents.end() ? QByteArray() : nameType->second.value;
    if (!code.isEmpty() && code != "L")
        return QString();
    QString family = familyNamePrefix();
    if (!family.isEmpty() && !familyName().isEmpty())
        family += QLatin1Char(' ');
    family += familyName();
    // DICOM wants the prefix before the suffix, the reverse of the component order. Empty parts
    // keep their carets: "van", "Beek" and "Jan" give "van Beek^Jan^^^".
    return QStringList{family, givenName, middleName, prefix, suffix}.join(QLatin1Char('^'));
}

bool XCN::isEmpty() const
{
    return idNumber == 0 && familyNameIsEmpty() && givenName.isEmpty() && middleName.isEmpty() && suffix.isEmpty()
        && prefix.isEmpty() && degree.isEmpty() && furtherComponents.empty();
}

}
