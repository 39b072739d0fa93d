/*
 * Converts between encoded repetitions or components and the texts of the data types. Both hold
 * either a plain value or a list of parts, a difference that partsOf and piecesOf hide from the
 * readers. The compact writers reverse this, cutting blank parts at the end and using the plain
 * form when a single simple part is left. Positions in errors and kept components count from 1.
 */
#include "hl7/types/Parts.h"

#include "hl7/encoding/TextCodec.h"

namespace hl7::types {

QList<Component> partsOf(const Repetition& repetition)
{
    // The plain value counts as component 1, so the list has at least one entry and callers may
    // take the first.
    if (repetition.components.isEmpty())
        return {Component{repetition.value, {}}};
    return repetition.components;
}

QList<QByteArray> piecesOf(const Component& component)
{
    if (component.subcomponents.isEmpty())
        return {component.value};
    return component.subcomponents;
}

bool isBlank(const Component& component)
{
    return component.value.isEmpty() && component.subcomponents.isEmpty();
}

const Component* filledComponent(const QList<Component>& parts, int position)
{
    // The position must be at least 1. The returned pointer leads into the list and is valid only
    // while that list lives unchanged.
    if (position > parts.size())
        return nullptr;
    const Component& component = parts.at(position - 1);
    return isBlank(component) ? nullptr : &component;
}

QString textOf(const Component& component, QTextCodec* codec)
{
    return decodeText(codec, component.value);
}

QStringList readTexts(const QList<Component>& parts, int count, QTextCodec* codec)
{
    QStringList texts;
    // Pads with empty strings up to count and ignores parts beyond it, so callers can index the
    // result without a size check.
    for (int i = 0; i < count; ++i)
        texts.append(i < parts.size() ? textOf(parts.at(i), codec) : QString());
    return texts;
}

QStringList readPieces(const QList<QByteArray>& pieces, int count, QTextCodec* codec)
{
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts.append(i < pieces.size() ? decodeText(codec, pieces.at(i)) : QString());
    return texts;
}

Component textComponent(const QString& text, QTextCodec* codec)
{
    return Component{encodeText(codec, text), {}};
}

QList<Component> textComponents(const QStringList& texts, QTextCodec* codec)
{
    QList<Component> components;
    for (const QString& text : texts)
        components.append(textComponent(text, codec));
    return components;
}

Component pieceComponent(const QStringList& texts, QTextCodec* codec)
{
    QList<QByteArray> pieces;
    for (const QString& text : texts)
        pieces.append(encodeText(codec, text));
    // Empty pieces inside the list hold their positions: "A", "", "B", "" keeps three pieces,
    // while "A", "" becomes the plain value "A".
    while (!pieces.isEmpty() && pieces.last().isEmpty())
        pieces.removeLast();
    if (pieces.size() <= 1)
        return Component{pieces.value(0), {}};
    return Component{{}, pieces};
}

Repetition componentRepetition(QList<Component> components)
{
    while (!components.isEmpty() && isBlank(components.last()))
        components.removeLast();
    return Repetition{{}, components};
}

Repetition compactRepetition(const QList<Component>& components)
{
    Repetition repetition = componentRepetition(components);
    // A single component with subcomponents stays a component, since the plain value has no place
    // for them.
    if (repetition.components.size() == 1 && repetition.components.first().subcomponents.isEmpty())
        return Repetition{repetition.components.first().value, {}};
    return repetition;
}

bool failReading(ErrorRecord& error, int code, int component)
{
    error.errorCode = code;
    error.severity = Severity::Error;
    // Without a component number, the one in the record is left alone. The result is false so that
    // callers can return this call directly.
    if (component > 0)
        error.componentNumber = component;
    return false;
}

KeptComponents keepComponents(const QList<Component>& parts, int first)
{
    KeptComponents kept;
    // The keys are the positions that placeKept expects. Starting at first leaves out the
    // components before it.
    for (int position = first; position <= parts.size(); ++position) {
        if (!isBlank(parts.at(position - 1)))
            kept[position] = parts.at(position - 1);
    }
    return kept;
}

void placeKept(QList<Component>& components, const KeptComponents& kept)
{
    for (const auto& [position, component] : kept) {
        // Blank components fill the gap: with four components and a kept one at 7, three are
        // appended and the last is then replaced.
        while (components.size() < position)
            components.append(Component());
        components[position - 1] = component;
    }
}

}
