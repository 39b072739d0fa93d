/*
 * Joins an FN family name to the shared components 2 to 8 and keeps the rest whole by position.
 */
#include "hl7/types/v251/XPN.h"

namespace hl7::v251::types {

namespace {
constexpr int xpnFirstKeptComponent = 9;
}

bool XPN::parse(const Repetition& repetition, QTextCodec* codec)
{
    const QList<Component> parts = hl7::types::partsOf(repetition);
    // A family name the FN reader refuses keeps what it read.
    familyName.parse(parts.first(), codec);
    parseBaseParts(parts, codec);
    furtherComponents = hl7::types::keepComponents(parts, xpnFirstKeptComponent);
    return true;
}

Repetition XPN::serialise(QTextCodec* codec) const
{
    QList<Component> written = components(familyName.serialise(codec), codec);
    // components() gives exactly eight entries, so parts kept from position 9 on land behind them
    // and overwrite none.
    hl7::types::placeKept(written, furtherComponents);
    // Unlike compactRepetition, this leaves a lone family name as a component.
    return hl7::types::componentRepetition(written);
}

bool XPN::isEmpty() const
{
    return familyName.isEmpty() && baseIsEmpty() && furtherComponents.empty();
}

}
