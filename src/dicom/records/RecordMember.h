#pragma once

#include <QString>
#include <QVariant>

// The member of an index record that holds one attribute: a text or integer field, or a getter
// with an optional setter for values kept behind accessors or in an owning record. Values pass as
// QVariant: a text member takes value.toString(), an integer member value.toInt().
template <typename Record>
class RecordMember {
public:
    using Getter = QVariant (*)(const Record&);
    using Setter = void (*)(Record&, const QVariant&);

    RecordMember() = default;
    RecordMember(QString Record::*text) : m_text(text) { }
    RecordMember(int Record::*number) : m_number(number) { }
    RecordMember(Getter get, Setter set = nullptr) : m_get(get), m_set(set) { }

    bool canGet() const { return m_text || m_number || m_get; }
    bool canSet() const { return m_text || m_number || m_set; }

    // The member's value; invalid when the member can't be read.
    QVariant value(const Record& record) const
    {
        if (m_text)
            return record.*m_text;
        if (m_number)
            return record.*m_number;
        return m_get ? m_get(record) : QVariant();
    }

    // Does nothing when the member can't be set.
    void assign(Record& record, const QVariant& value) const
    {
        if (m_text)
            record.*m_text = value.toString();
        else if (m_number)
            record.*m_number = value.toInt();
        else if (m_set)
            m_set(record, value);
    }

private:
    QString Record::*m_text = nullptr;
    int Record::*m_number = nullptr;
    Getter m_get = nullptr;
    Setter m_set = nullptr;
};
