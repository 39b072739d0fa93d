#pragma once

#include "db/SqlColumns.h"
#include "dicom/records/RecordAttribute.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

// How a select reads the decimal texts of a record that some columns keep as numbers (the series
// and instance numbers): as the database gives them, or as the decimal text of their integer
// value ("0" for anything else).
enum class NumberForm { AsStored, AsInteger };

// The columns of one record level's table in selects, derived from the level's attribute table:
// the row id and every attribute column, each selected under the level's prefix ("<prefix>ID",
// "<prefix><column>") so that the levels of a join never share a result name; and the reading of
// the stored members from a result row. StudyRows, SeriesRows and ObjectRows use it.
template <typename Record>
class AttributeColumns {
public:
    using Row = RecordAttribute<Record>;

    // "<alias>.ID AS <prefix>ID, <alias>.<column> AS <prefix><column>, ..." for every row with a
    // column, or only for the rows of `keys` (AttributeKey) when given; the row id only when asked.
    static QString selectList(const std::vector<Row>& rows, const char* prefix, const QString& alias,
                              const QVector<int>& keys, bool withRowId)
    {
        QStringList items;
        if (withRowId)
            items << QStringLiteral("%1.ID AS %2ID").arg(alias, QLatin1String(prefix));
        for (const QString& column : columns(rows, keys))
            items << QStringLiteral("%1.%2 AS %3%2").arg(alias, column, QLatin1String(prefix));
        return items.join(QStringLiteral(", "));
    }

    // Looks the level's columns up in the result once; the rows are then read by position.
    AttributeColumns(const SqlColumns& result, const std::vector<Row>& rows, const char* prefix, NumberForm form)
        : m_result(result), m_prefix(QLatin1String(prefix)), m_form(form), m_id(position("ID"))
    {
        for (const Row& row : rows) {
            if (!row.isStored())
                continue;
            const int index = position(row.column);
            if (index >= 0)
                m_stored.push_back({&row, index});
        }
    }

    // The position of one of the level's result names ("<prefix><name>"), -1 when the result does
    // not have it.
    int position(const char* name) const { return m_result.indexOf(m_prefix + QLatin1String(name)); }
    // The column of a key (the link to the owner's row), -1 when the result does not have it.
    int keyPosition(const std::vector<Row>& rows, int key) const
    {
        for (const Row& row : rows) {
            if (row.key == key && row.column)
                return position(row.column);
        }
        return -1;
    }

    // Whether the current row holds a record of the level (its row id is not null).
    bool hasRecord() const { return m_id >= 0 && !m_result.isNullAt(m_id); }
    // The row id; -1 when the result does not have it.
    int id() const { return m_id >= 0 ? m_result.at(m_id).toInt() : -1; }
    QVariant at(int index) const { return index >= 0 ? m_result.at(index) : QVariant(); }

    // Sets the row id and every stored member the result has; the others keep their values.
    void read(Record& record) const
    {
        if (m_id >= 0)
            record.id = m_result.at(m_id).toInt();
        for (const Stored& stored : m_stored) {
            QVariant value = m_result.at(stored.index);
            if (stored.row->numberText && m_form == NumberForm::AsInteger)
                value = QString::number(value.toInt());
            stored.row->member.assign(record, value);
        }
    }

private:
    struct Stored {
        const Row* row;
        int index;
    };

    static QStringList columns(const std::vector<Row>& rows, const QVector<int>& keys)
    {
        QStringList names;
        for (const Row& row : rows) {
            if (!row.column || (!keys.isEmpty() && !keys.contains(row.key)))
                continue;
            const QString name = QLatin1String(row.column);
            if (!names.contains(name))
                names << name;
        }
        return names;
    }

    const SqlColumns& m_result;
    const QString m_prefix;
    const NumberForm m_form;
    const int m_id;
    std::vector<Stored> m_stored;
};
