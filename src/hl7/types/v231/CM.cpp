/*
 * Reads and writes a technician of eleven components: the name pieces, two dates, three location
 * texts, the facility and four more texts. The seven texts pass through two parallel lists,
 * texts() for reading and textValues() for writing. Whatever goes wrong while reading components
 * ends in an error record and false.
 */
#include "hl7/types/v231/CM.h"

#include "hl7/encoding/DateTime.h"
#include "hl7/types/Parts.h"

#include <exception>

namespace hl7::v231::types {

using namespace hl7::types;

namespace {

constexpr int cmComponentCount = 11;
constexpr int cmFacilityComponent = 7;

}

bool CM::parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec)
{
    if (repetition.components.isEmpty()) {
        // Unsplit text becomes the first name piece, the other eight are empty and the remaining
        // fields keep their values.
        name = readPieces({repetition.value}, nameParts, codec);
        return true;
    }
    try {
        if (!readComponents(repetition.components, error, codec))
            return false;
    } catch (const std::exception&) {
        return failReading(error, ErrorCode::DataTypeError);
    }
    // The count is checked last, so a twelfth component is refused only after the fields have been
    // filled.
    return repetition.components.size() <= cmComponentCount || failReading(error, ErrorCode::DataTypeError);
}

// Needs at least one component, which parse has checked.
bool CM::readComponents(const QList<Component>& parts, ErrorRecord& error, QTextCodec* codec)
{
    const QList<QByteArray> namePieces = piecesOf(parts.at(0));
    // Nine name pieces pass, a tenth is refused with component 1.
    if (namePieces.size() > nameParts)
        return failReading(error, ErrorCode::DataTypeError, 1);
    name = readPieces(namePieces, nameParts, codec);
    const QStringList dates = readTexts(parts.mid(1), 2, codec);
    startDateTime = parseHl7DateTime(dates.at(0));
    endDateTime = parseHl7DateTime(dates.at(1));
    if (const Component* component = filledComponent(parts, cmFacilityComponent)) {
        if (!facility.parse(*component, codec))
            return failReading(error, ErrorCode::DataTypeError, cmFacilityComponent);
    }
    // Components 4 to 6 stand before the facility and 8 to 11 behind it. The 1-based position 7
    // serves as the 0-based index of component 8. Together they give seven values for the seven
    // targets.
    const QStringList before = readTexts(parts.mid(3), 3, codec);
    const QStringList after = readTexts(parts.mid(cmFacilityComponent), 4, codec);
    const QStringList values = before + after;
    const QList<QString*> targets = texts();
    for (int i = 0; i < targets.size(); ++i)
        *targets[i] = values.at(i);
    return true;
}

Repetition CM::serialise(QTextCodec* codec) const
{
    const QStringList values = textValues();
    QList<Component> components{pieceComponent(name, codec)};
    components += textComponents(
        {formatHl7DateTime(startDateTime), formatHl7DateTime(endDateTime), values.at(0), values.at(1), values.at(2)},
        codec);
    components << facility.serialise(codec);
    // The first three values went out as components 4 to 6, so the last four follow the facility
    // as 8 to 11.
    components += textComponents(values.mid(3), codec);
    return compactRepetition(components);
}

bool CM::isEmpty() const
{
    return name.join(QString()).isEmpty() && textValues().join(QString()).isEmpty() && facility.isEmpty()
        && !startDateTime.isValid() && !endDateTime.isValid();
}

// Must keep the same order as textValues(), or reading and writing would swap fields.
QList<QString*> CM::texts()
{
    return {&pointOfCare, &room, &bed, &locationStatus, &patientLocationType, &building, &floor};
}

QStringList CM::textValues() const
{
    return {pointOfCare, room, bed, locationStatus, patientLocationType, building, floor};
}

}
