#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// A JSON value as Qt reads it, except that a number keeps the text it was written with: Qt turns
// every number into a double, which can't hold the 64-bit integers DICOM JSON carries, and refuses
// a number no double holds ("1e400"), which is kept here for its reader to refuse by what it is for.
// An object's members are ordered by key, and of a repeated key the value Qt keeps is kept.
class ExactJsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    struct Member;

    // The document's value; nullopt, with Qt's reason in `error`, when the text is no JSON document.
    static std::optional<ExactJsonValue> parse(const QByteArray& json, QString& error);

    ExactJsonValue() = default;
    // A scalar: the text of a string or number, "true" or "false" for a boolean.
    ExactJsonValue(Kind kind, QString text);
    explicit ExactJsonValue(std::vector<ExactJsonValue> items);
    explicit ExactJsonValue(std::vector<Member> members);

    Kind kind() const { return m_kind; }
    bool isNumber() const { return m_kind == Kind::Number; }
    bool isString() const { return m_kind == Kind::String; }
    bool isObject() const { return m_kind == Kind::Object; }
    // A string's text; empty for every other kind, as Qt's toString().
    QString string() const;
    // A number's text as written ("1.50e3"); empty for every other kind.
    QByteArray numberText() const;
    // An array's values; none for every other kind.
    const std::vector<ExactJsonValue>& items() const { return m_items; }
    const std::vector<Member>& members() const { return m_members; }
    // The member of that key; a null value when there is none or this is no object.
    const ExactJsonValue& member(const QString& key) const;
    bool contains(const QString& key) const;

private:
    Kind m_kind = Kind::Null;
    QString m_text;
    std::vector<ExactJsonValue> m_items;
    std::vector<Member> m_members;
};

struct ExactJsonValue::Member {
    QString key;
    ExactJsonValue value;
};
