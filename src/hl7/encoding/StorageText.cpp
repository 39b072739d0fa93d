#include "hl7/encoding/StorageText.h"

#include "hl7/messages/Message.h"
#include "hl7/encoding/ParserLog.h"

#include <QTextCodec>

namespace hl7 {

namespace {

QString storageTextWrapped(const QString& inner)
{
    return QChar(dbOpen) + inner + QChar(dbClose);
}

QString componentText(const Component& component)
{
    if (component.subcomponents.isEmpty())
        return storageTextWrapped(QString::fromUtf8(component.value));
    QString text;
    for (const QByteArray& subcomponent : component.subcomponents)
        text += storageTextWrapped(QString::fromUtf8(subcomponent));
    return storageTextWrapped(text);
}

QString repetitionText(const Repetition& repetition)
{
    if (repetition.components.isEmpty())
        return storageTextWrapped(QString::fromUtf8(repetition.value));
    QString text;
    for (const Component& component : repetition.components)
        text += componentText(component);
    return storageTextWrapped(text);
}

// Reads from the byte after an opening 0x02 to its closing 0x03; nothing when the end comes first.
std::optional<QByteArray> readValue(const QByteArray& bytes, int& at)
{
    const int close = bytes.indexOf(dbClose, at);
    if (close < 0) {
        at = bytes.size();
        return std::nullopt;
    }
    QByteArray value = bytes.mid(at, close - at);
    value.replace(dbOpen, QByteArray());
    at = close + 1;
    return value;
}

std::optional<Component> readComponent(const QByteArray& bytes, int& at)
{
    Component component;
    QByteArray collected;
    while (at < bytes.size()) {
        const char c = bytes.at(at++);
        if (c == dbClose) {
            component.value = collected;
            return component;
        }
        if (c != dbOpen) {
            collected += c;
            continue;
        }
        if (std::optional<QByteArray> subcomponent = readValue(bytes, at))
            component.subcomponents.append(*subcomponent);
    }
    return std::nullopt;
}

Repetition readDbRepetition(const QByteArray& bytes, int& at)
{
    Repetition repetition;
    QByteArray collected;
    while (at < bytes.size()) {
        const char c = bytes.at(at++);
        if (c == dbClose) {
            repetition.value = collected;
            return repetition;
        }
        if (c != dbOpen) {
            collected += c;
            continue;
        }
        if (std::optional<Component> component = readComponent(bytes, at))
            repetition.components.append(*component);
    }
    return repetition;
}

}

QString fieldsToDbText(const FieldList& fields)
{
    QString text;
    for (const Field& field : fields) {
        QString repetitions;
        for (const Repetition& repetition : field.repetitions)
            repetitions += repetitionText(repetition);
        text += storageTextWrapped(repetitions);
    }
    return text;
}

FieldList fieldsFromDbText(const QByteArray& bytes)
{
    FieldList fields;
    int at = 0;
    while (at < bytes.size()) {
        if (bytes.at(at++) != dbOpen)
            continue;
        Field field;
        while (at < bytes.size()) {
            const char c = bytes.at(at++);
            if (c == dbClose)
                break;
            if (c == dbOpen)
                field.repetitions.append(readDbRepetition(bytes, at));
        }
        fields.push_back(field);
    }
    return fields;
}

QString messageToDbText(const std::shared_ptr<Message>& message)
{
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    if (!utf8) {
        parserError() << "Cannot get UTF-8 text codec for encode to DB";
        return QString();
    }
    if (!message || !message->msh)
        return QString();
    QString text = QStringLiteral("MSH") + fieldsToDbText(message->msh->serialise(utf8));
    for (const auto& segment : message->segments())
        text += QChar(dbSegmentSeparator) + QString::fromUtf8(segment->name())
            + fieldsToDbText(segment->serialise(utf8));
    return text;
}

}
