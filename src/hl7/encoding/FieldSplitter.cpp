#include "hl7/encoding/FieldSplitter.h"

#include "hl7/encoding/Escapes.h"

#include <stdexcept>

namespace hl7 {

namespace {

// Reads one segment body byte by byte; each read leaves the separator that ends it unread.
class BodyReader {
public:
    BodyReader(const QByteArray& body, const EncodingCharacters& characters)
        : m_body(body), m_characters(characters) { }

    bool atEnd() const { return m_pos >= m_body.size(); }
    char next() { return m_body.at(m_pos++); }

    Repetition readRepetition()
    {
        Repetition repetition;
        QByteArray firstComponent;
        while (!atEnd() && !endsRepetition(peek())) {
            const char c = next();
            if (c == m_characters.component) {
                if (repetition.components.isEmpty())
                    repetition.components.append(Component{firstComponent, {}});
                Component component;
                readComponent(component);
                repetition.components.append(component);
                firstComponent.clear();
            } else if (c == m_characters.subcomponent) {
                // The first piece stays the component's value as well as its first subcomponent.
                Component component{firstComponent, {firstComponent}};
                readComponent(component);
                repetition.components.append(component);
                firstComponent.clear();
            } else if (c == m_characters.escape) {
                firstComponent += readEscape();
            } else {
                firstComponent += c;
            }
        }
        if (repetition.components.isEmpty())
            repetition.value = firstComponent;
        return repetition;
    }

private:
    char peek() const { return m_body.at(m_pos); }
    bool endsRepetition(char c) const { return c == m_characters.field || c == m_characters.repetition; }

    void readComponent(Component& component)
    {
        QByteArray piece;
        while (!atEnd() && !endsRepetition(peek()) && peek() != m_characters.component) {
            const char c = next();
            if (c == m_characters.subcomponent) {
                component.subcomponents.append(piece);
                piece.clear();
            } else if (c == m_characters.escape) {
                piece += readEscape();
            } else {
                piece += c;
            }
        }
        if (component.subcomponents.isEmpty())
            component.value = piece;
        else
            component.subcomponents.append(piece);
    }

    // Called after an escape character: everything up to the next one, separators included.
    QByteArray readEscape()
    {
        const int close = m_body.indexOf(m_characters.escape, m_pos);
        if (close < 0)
            throw std::runtime_error("Escape sequence is not closed");
        const QByteArray text = m_body.mid(m_pos, close - m_pos);
        m_pos = close + 1;
        return decodeEscape(text, m_characters);
    }

    const QByteArray& m_body;
    const EncodingCharacters& m_characters;
    int m_pos = 0;
};

// Spaces and NUL bytes that only pad the end of a value, in any mix, are no part of it, as in
// DICOM texts; a NUL inside a value stays, for the fields that cannot keep it to refuse. A value of
// NUL bytes only is no padded empty value either: it stays too.
void dropPadding(QByteArray& value)
{
    if (!value.isEmpty() && value.count('\0') == value.size())
        return;
    int end = value.size();
    while (end > 0 && (value.at(end - 1) == '\0' || value.at(end - 1) == ' '))
        --end;
    value.truncate(end);
}

void dropPadding(Repetition& repetition)
{
    dropPadding(repetition.value);
    for (Component& component : repetition.components) {
        dropPadding(component.value);
        for (QByteArray& subcomponent : component.subcomponents)
            dropPadding(subcomponent);
    }
}

}

FieldList splitFields(const QByteArray& body, const EncodingCharacters& characters)
{
    BodyReader reader(body, characters);
    FieldList fields;
    size_t index = 0;
    do {
        Repetition repetition = reader.readRepetition();
        dropPadding(repetition);
        if (index == fields.size())
            fields.push_back(Field{{repetition}});
        else
            fields[index].repetitions.append(repetition);
        if (reader.atEnd())
            break;
        if (reader.next() != characters.repetition)
            ++index;
    } while (!reader.atEnd());
    return fields;
}

}
