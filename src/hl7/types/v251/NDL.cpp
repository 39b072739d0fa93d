/*
 * Reads and writes a technician whose first component holds up to eleven name pieces, followed by
 * dates, location texts and a facility. Reading walks the components that are present, and only
 * the facility can refuse the value. The name list keeps its eleven entries throughout, which lets
 * other methods use fixed indices.
 */
#include "hl7/types/v251/NDL.h"

#include "hl7/encoding/DateTime.h"
#include "hl7/types/DicomNameText.h"
#include "hl7/types/Parts.h"

#include <exception>

namespace hl7::v251::types {

using namespace hl7::types;

namespace {
constexpr int ndlFacilityComponent = 7;
}

bool NDL::parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec)
{
    if (repetition.components.isEmpty()) {
        // Only the first name piece is set; the other pieces and fields keep their values.
        name[0] = textOf(Component{repetition.value, {}}, codec);
        return true;
    }
    const QList<Component>& parts = repetition.components;
    const QList<QByteArray> pieces = piecesOf(parts.at(0));
    // Pieces are assigned by index, so the list never shrinks, and those after the eleventh are
    // not read.
    for (int i = 0; i < std::min(int(pieces.size()), nameParts); ++i)
        name[i] = textOf(Component{pieces.at(i), {}}, codec);
    // Indexed by position minus 4: position 4 is index 0 and position 11 is index 7. The null
    // entry at index 3 belongs to the facility at position 7, which its own branch takes before
    // the table is used.
    QString* const texts[]
        = {&pointOfCare, &room, &bed, nullptr, &locationStatus, &personLocationType, &building, &floor};
    // Components missing at the end leave their fields unchanged, and those after the eleventh are
    // passed over.
    for (int position = 2; position <= std::min(int(parts.size()), 11); ++position) {
        const Component& component = parts.at(position - 1);
        if (position <= 3) {
            (position == 2 ? start : end) = parseHl7DateTime(textOf(component, codec));
        } else if (position == ndlFacilityComponent) {
            if (!facility.parse(component, codec))
                return failReading(error, ErrorCode::DataTypeError, ndlFacilityComponent);
        } else {
            *texts[position - 4] = textOf(component, codec);
        }
    }
    return true;
}

Repetition NDL::serialise(QTextCodec* codec) const
{
    // One name component, five texts, the facility and four texts give eleven components in
    // reading order.
    QList<Component> components{pieceComponent(name, codec)};
    components += textComponents({formatHl7DateTime(start), formatHl7DateTime(end), pointOfCare, room, bed}, codec);
    components << facility.serialise(codec);
    components += textComponents({locationStatus, personLocationType, building, floor}, codec);
    return compactRepetition(components);
}

bool NDL::isEmpty() const
{
    return name.join(QString()).isEmpty() && !start.isValid() && !end.isValid() && facility.isEmpty()
        && QStringList{pointOfCare, room, bed, locationStatus, personLocationType, building, floor}
               .join(QString())
               .isEmpty();
}

QString NDL::dicomName() const
{
    if (isEmpty())
        return QString();
    // Prefix (index 5) goes before suffix (index 4), as a DICOM name orders them.
    return hl7::types::dicomNameText({name.at(1), name.at(2), name.at(3), name.at(5), name.at(4)});
}

}
