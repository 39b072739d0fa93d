#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

// The criteria of the events list given by a client, checked as they are added, and their WHERE
// and ORDER BY text for either SQL dialect. Values only ever reach the statement as bound values.
class EventsFilter {
public:
    enum Criterion : quint8 {
        SortBy = 0,
        Type = 1,
        Status = 2,
        Subscriber = 3,
        Date = 4,
        DateAfter = 5,
        DateBefore = 6,
    };

    // An empty value is taken and ignored; a value the criterion does not accept gives false and
    // leaves the filter as it was; otherwise the value replaces an earlier one of its criterion.
    bool addCriterion(Criterion criterion, const QString& value);
    // " WHERE ..." and " ORDER BY ..." (each when needed; empty without criteria), appending one value
    // per "?" to `bindValues` in text order. `driverName` chooses the date function.
    QString toSql(const QString& driverName, QVariantList& bindValues) const;

    // The registered sender schemes a subscriber address must begin with; any when empty.
    QStringList schemes;
    bool ascending = true;

private:
    bool accepts(Criterion criterion, const QString& value) const;

    QMap<Criterion, QString> m_criteria;
};
