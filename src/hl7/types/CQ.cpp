/*
 * Reads and writes a number with its units, which are nested as subcomponents of the second
 * component.
 */
#include "hl7/types/CQ.h"

#include "hl7/types/Parts.h"

#include <exception>

namespace hl7::types {

namespace {
constexpr int quantityComponent = 1;
constexpr int unitsComponent = 2;
}

bool CQ::parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec)
{
    const QList<Component> parts = partsOf(repetition);
    int reading = quantityComponent;
    try {
        // partsOf returns at least one component, so first is valid even for an empty repetition.
        quantity = textOf(parts.first(), codec).toLongLong(nullptr, 10);
        // Records which component is being read, so that an exception is reported against it.
        reading = unitsComponent;
        if (parts.size() >= unitsComponent)
            units.parseComponent(parts.at(1), codec);
    } catch (const std::exception&) {
        return failReading(error, ErrorCode::DataTypeError, reading);
    }
    return true;
}

Repetition CQ::serialise(QTextCodec* codec) const
{
    // Without a quantity, a blank component keeps the units second. A quantity of 30 without units
    // shrinks to plain text.
    QList<Component> components{textComponent(quantity > 0 ? QString::number(quantity) : QString(), codec)};
    if (!units.isEmpty())
        components << units.serialiseComponent(codec);
    return compactRepetition(components);
}

}
