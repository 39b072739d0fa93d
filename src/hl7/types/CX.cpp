/*
 * Reads and writes a composite identifier of three texts followed by three nested designators. A
 * repetition without components is taken as the bare ID number, and writing returns to that form
 * when nothing else is filled.
 */
#include "hl7/types/CX.h"

#include "hl7/types/Parts.h"

namespace hl7::types {

bool CX::parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec)
{
    if (repetition.components.isEmpty()) {
        idNumber = textOf(Component{repetition.value, {}}, codec);
        return true;
    }
    QString* const texts[] = {&idNumber, &checkDigit, &checkDigitScheme};
    HD* const designators[] = {&assigningAuthority, &identifierTypeCode, &assigningFacility};
    const int count = std::min(int(repetition.components.size()), 6);
    for (int i = 0; i < count; ++i) {
        const Component& component = repetition.components.at(i);
        // A blank component is skipped, so its member keeps its earlier value.
        if (isBlank(component))
            continue;
        if (i < 3) {
            *texts[i] = textOf(component, codec);
        } else if (!designators[i - 3]->parse(component, codec)) {
            // Component numbers count from 1: an assigning authority with four subcomponents is
            // refused at index 3 and reported as component 4.
            return failReading(error, ErrorCode::DataTypeError, i + 1);
        }
    }
    return true;
}

Repetition CX::serialise(QTextCodec* codec) const
{
    return compactRepetition(baseComponents(codec));
}

bool CX::isEmpty() const
{
    return idNumber.isEmpty() && checkDigit.isEmpty() && checkDigitScheme.isEmpty() && assigningAuthority.isEmpty()
        && identifierTypeCode.isEmpty() && assigningFacility.isEmpty();
}

QList<Component> CX::baseComponents(QTextCodec* codec) const
{
    QList<Component> components = textComponents({idNumber, checkDigit, checkDigitScheme}, codec);
    // Empty designators are added as blank components to hold their positions. serialise has the
    // trailing ones cut by compactRepetition.
    components << assigningAuthority.serialise(codec) << identifierTypeCode.serialise(codec)
               << assigningFacility.serialise(codec);
    return components;
}

}
