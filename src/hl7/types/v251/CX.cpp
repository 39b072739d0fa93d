/*
 * Extends the base identifier by components 7 to 10. The base reads first and can refuse the
 * value; the added components never turn the result false.
 */
#include "hl7/types/v251/CX.h"

#include "hl7/encoding/DateTime.h"
#include "hl7/types/Parts.h"

namespace hl7::v251::types {

using namespace hl7::types;

bool CX::parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec)
{
    if (!hl7::types::CX::parse(repetition, error, codec))
        return false;
    // The added parts are looked up in the split components directly, since unsplit text has
    // nothing beyond component 1. A blank position leaves its field unchanged.
    if (const Component* component = filledComponent(repetition.components, 7))
        effectiveDate = parseHl7Date(textOf(*component, codec));
    if (const Component* component = filledComponent(repetition.components, 8))
        expirationDate = parseHl7Date(textOf(*component, codec));
    if (const Component* component = filledComponent(repetition.components, 9))
        assigningJurisdiction.parse(*component, codec);
    if (const Component* component = filledComponent(repetition.components, 10))
        assigningAgency.parse(*component, codec);
    return true;
}

Repetition CX::serialise(QTextCodec* codec) const
{
    // The base must deliver exactly six components here, because the effective date is appended as
    // the seventh by order alone.
    QList<Component> components = baseComponents(codec);
    components << textComponent(formatHl7Date(effectiveDate), codec)
               << textComponent(formatHl7Date(expirationDate), codec) << assigningJurisdiction.serialise(codec)
               << assigningAgency.serialise(codec);
    return compactRepetition(components);
}

// One valid date or one filled assigning part is enough to make the identifier non-empty.
bool CX::isEmpty() const
{
    return hl7::types::CX::isEmpty() && !effectiveDate.isValid() && !expirationDate.isValid()
        && assigningJurisdiction.isEmpty() && assigningAgency.isEmpty();
}

}
