/*
 * Reads and writes encapsulated data as five components, storing the type of data as an index into
 * the texts that the subclass for a version supplies. Parsing assigns as it goes, so a failure
 * leaves the parts read before it in place.
 */
#include "hl7/types/ED.h"

#include "hl7/types/Parts.h"

namespace hl7::types {

namespace {

constexpr int edComponentCount = 5;

}

bool ED::setTypeOfData(const QString& text)
{
    const int index = typeOfDataTexts().indexOf(text);
    if (index < 0)
        return false;
    typeOfData = index;
    return true;
}

QString ED::typeOfDataText() const
{
    // value gives an empty string for an index outside the list, such as the initial -1.
    return typeOfDataTexts().value(typeOfData);
}

bool ED::parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec)
{
    const QList<Component>& parts = repetition.components;
    // A repetition of plain text has no components and fails as component 1; one with three fails
    // as component 4.
    if (parts.size() < edComponentCount)
        return failReading(error, ErrorCode::RequiredFieldMissing, int(parts.size()) + 1);
    HD source;
    if (!source.parse(parts.at(0), codec))
        return failReading(error, ErrorCode::DataTypeError, 1);
    // An empty source does not overwrite the one already set.
    if (!source.isEmpty())
        sourceApplication = source;
    if (!setTypeOfData(textOf(parts.at(1), codec)))
        return failReading(error, ErrorCode::TableValueNotFound, 2);
    dataSubtype = textOf(parts.at(2), codec);
    encoding = textOf(parts.at(3), codec);
    static const QStringList encodings = {QStringLiteral("A"), QStringLiteral("Hex"), QStringLiteral("Base64")};
    if (!encodings.contains(encoding))
        return failReading(error, ErrorCode::TableValueNotFound, 4);
    data = textOf(parts.at(4), codec);
    if (data.isEmpty())
        return failReading(error, ErrorCode::RequiredFieldMissing, 5);
    return true;
}

Repetition ED::serialise(QTextCodec* codec) const
{
    QList<Component> components{sourceApplication.serialise(codec)};
    components += textComponents({typeOfDataText(), dataSubtype, encoding, data}, codec);
    // Built directly, without trimming blank components at the end, because parse demands all
    // five.
    return Repetition{{}, components};
}

}
