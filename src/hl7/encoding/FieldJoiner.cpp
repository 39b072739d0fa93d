/*
 * Builds the text of a segment from its nested parts: fields, repetitions, components and
 * subcomponents. Each level joins its children with its own separator, and escaping happens only
 * at the innermost values, so the separators added here stay intact.
 */
#include "hl7/encoding/FieldJoiner.h"

#include "hl7/encoding/Escapes.h"

namespace hl7 {

namespace {

template <typename Part, typename JoinPart>
QByteArray joinParts(const QList<Part>& parts, char separator, JoinPart joinPart)
{
    QByteArray out;
    for (int i = 0; i < parts.size(); ++i) {
        // Separators go between parts only, and an empty part still gets its place: "a", "" and
        // "b" joined by ^ give "a^^b".
        if (i > 0)
            out += separator;
        out += joinPart(parts.at(i));
    }
    return out;
}

}

QByteArray joinComponent(const Component& component, const EncodingCharacters& characters)
{
    if (component.subcomponents.isEmpty())
        return encodeEscapes(component.value, characters);
    return joinParts(component.subcomponents, characters.subcomponent,
                     [&](const QByteArray& piece) { return encodeEscapes(piece, characters); });
}

QByteArray joinRepetition(const Repetition& repetition, const EncodingCharacters& characters)
{
    // Components win over the plain value, which is written only when there are none.
    if (repetition.components.isEmpty())
        return encodeEscapes(repetition.value, characters);
    return joinParts(repetition.components, characters.component,
                     [&](const Component& component) { return joinComponent(component, characters); });
}

QByteArray joinField(const Field& field, const EncodingCharacters& characters)
{
    return joinParts(field.repetitions, characters.repetition,
                     [&](const Repetition& repetition) { return joinRepetition(repetition, characters); });
}

QByteArray joinSegmentLine(const QByteArray& id, const FieldList& fields, const EncodingCharacters& characters)
{
    QByteArray line = id;
    // Every field is preceded by the separator, even an empty one, so later fields keep their
    // numbers; no segment terminator is added.
    for (const Field& field : fields)
        line += characters.field + joinField(field, characters);
    return line;
}

}
