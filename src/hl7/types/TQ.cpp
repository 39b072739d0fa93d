/*
 * Reads the two dates out of a repetition and carries the rest through untouched, so that writing
 * puts each part back at its old position.
 */
#include "hl7/types/TQ.h"

#include "hl7/encoding/DateTime.h"

namespace hl7::types {

namespace {
constexpr int startComponent = 4;
constexpr int endComponent = 5;
}

void TQ::parse(const Repetition& repetition, QTextCodec* codec)
{
    const QList<Component> parts = partsOf(repetition);
    otherComponents = keepComponents(parts, 1);
    // Each date is moved out of the kept components, so serialise has one source for positions 4
    // and 5. An absent position leaves its date as it was.
    for (auto [position, target] : {std::pair{startComponent, &startDateTime}, std::pair{endComponent, &endDateTime}}) {
        const auto kept = otherComponents.find(position);
        if (kept == otherComponents.end())
            continue;
        *target = parseHl7DateTime(textOf(kept->second, codec));
        otherComponents.erase(kept);
    }
}

Repetition TQ::serialise(QTextCodec* codec) const
{
    QList<Component> components;
    placeKept(components, otherComponents);
    // Padding to five components makes indices 3 and 4 exist even when nothing was kept.
    while (components.size() < endComponent)
        components.append(Component());
    components[startComponent - 1] = textComponent(formatHl7DateTime(startDateTime), codec);
    components[endComponent - 1] = textComponent(formatHl7DateTime(endDateTime), codec);
    return compactRepetition(components);
}

}
