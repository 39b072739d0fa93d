#pragma once

#include "dicom/records/AttributeMap.h"

#include <QString>
#include <QStringList>
#include <QVariant>

struct SqlConditionKey;

// Turns DICOM query keys into SQL conditions of one dialect: positional placeholders in the text,
// the values appended to a bind list in placeholder order. No value ever becomes statement text.
//
// Matching rules: text keys match case-insensitively and accent-sensitively on both databases:
// lower(column) LIKE lower(value) (PostgreSQL, which indexes lower(column)); on MySQL the column's
// own LIKE (case- and accent-insensitive by collation, served by its index) narrowed by the same
// comparison of the lowered texts by code point. "*" and "?" are the DICOM wildcards and "%", "_"
// and "!" in a value are taken literally; person names, stored and asked, are compared without
// their trailing empty components and groups ("DOE^JOHN^^" is "DOE^JOHN"); a
// UID without wildcards matches exactly (a backslash-separated list of UIDs, and of scheduled
// station AE titles, matches any of them); dates and times match single
// values and ranges "a-b", "-b", "a-" in their canonical form (DicomDateTime), and a workitem's
// start, modification and finish keys take DICOM date-times (DT) and their ranges, compared with
// the step's date and time columns together; integers match
// exactly; with fuzzy matching the patient's name matches phonetically; Modalities in Study selects
// the studies that have a series of one of the modalities (each matched as the Modality key is),
// whatever series the statement itself joins. A universal value ("*", the range "-") adds no
// condition, so that it matches entities whose attribute is empty too. A value holding a NUL
// character can't be matched.
//
// Columns are qualified with the alias the caller gives, inside function calls too, so that the
// conditions stay unambiguous over joins.
class SqlConditionBuilder {
public:
    explicit SqlConditionBuilder(const QString& driverName);
    // The builder of the configured database connection.
    static SqlConditionBuilder forConfiguredDriver();

    // One key's condition, or the empty text (with a WARN line) for a value that can't be matched.
    QString condition(int key, const QVariant& value, QStringList& binds, bool fuzzy,
                      const QString& alias = QString()) const;
    // A date (isTime false) or time condition of a date or time key.
    QString dateTimeRange(int key, const QString& value, QStringList& binds, bool isTime,
                          const QString& alias = QString()) const;
    // The first key of the map whose value can't be matched (a date, time or integer that is none,
    // an empty list of modalities, a NUL character); -1 when every value can. Searches check it to tell the client.
    int firstUnmatchableKey(const AttributeMap& conditions, bool fuzzy) const;
    // The conditions of one level's keys in the map, in key order, after " WHERE " (startWhere) or
    // " AND "; empty when the map has none. A value that can't be matched gives a condition that
    // matches nothing, so that the search never matches more than was asked.
    QString levelConditions(const AttributeMap& conditions, int level, QStringList& binds, bool startWhere,
                            const QString& alias, bool fuzzy) const;

    QString studyWhereClause(const AttributeMap& conditions, QStringList& binds, const QString& alias) const;
    QString levelWhereClause(const AttributeMap& conditions, QStringList& binds, bool fuzzy, const QString& studyAlias,
                             const QString& seriesAlias, const QString& objectAlias) const;
    // The conditions of a count over DICOM_STUDIES as "d_stud".
    QString studyCountJoinClause(const AttributeMap& conditions, QStringList& binds) const;
    QString worklistWhereClause(const AttributeMap& conditions, QStringList& binds, bool startWhere) const;
    QString upsWhereClause(const AttributeMap& conditions, QStringList& binds, bool fuzzy) const;

    // The escape character of every LIKE pattern the builder makes.
    static constexpr char likeEscape = '!';
    // A DICOM wildcard value as a LIKE pattern.
    static QString likePattern(const QString& value);

private:
    QString condition(const SqlConditionKey& key, const QVariant& value, QStringList& binds, bool fuzzy,
                      const QString& alias) const;
    QString dateTimeRange(const SqlConditionKey& key, const QString& value, QStringList& binds, bool isTime,
                          const QString& alias) const;
    QString workitemDateTimeRange(const SqlConditionKey& key, const QString& value, QStringList& binds,
                                  const QString& alias) const;
    QString textCondition(const SqlConditionKey& key, const QString& value, QStringList& binds,
                          const QString& alias) const;
    QString personNameCondition(const QString& column, const QString& value, QStringList& binds) const;
    QString modalitiesCondition(const QString& value, QStringList& binds, const QString& studyAlias) const;
    QString alternativesCondition(const SqlConditionKey& key, const QString& value, QStringList& binds,
                                  const QString& alias) const;
    QString aeTitleListCondition(const SqlConditionKey& key, const QString& value, QStringList& binds,
                                 const QString& alias) const;
    QString uidCondition(const SqlConditionKey& key, const QString& value, QStringList& binds,
                         const QString& alias) const;
    QString integerCondition(const SqlConditionKey& key, const QVariant& value, QStringList& binds,
                             const QString& alias) const;
    QString likeCondition(const QString& column, const QString& value, QStringList& binds) const;

    bool m_mySql;  // text matching: "QMYSQL" or anything else
};

// The column expression a key compares, unqualified; empty for keys without a column.
QString attributeKeyColumn(int key);

// The same as the builder's functions, for the configured database connection.
QString toSQLCondition(int key, const QVariant& value, QStringList& binds, bool fuzzy);
QString dateTimeRangeCondition(int key, const QString& value, QStringList& binds, bool isTime);
QString toSqlConditions(const AttributeMap& conditions, int level, QStringList& binds, bool startWhere,
                        const QString& alias, bool fuzzy);
QString studyWhereClause(const AttributeMap& conditions, QStringList& binds, const QString& alias);
QString buildLevelWhereClause(const AttributeMap& conditions, QStringList& binds, bool fuzzy, const QString& studyAlias,
                              const QString& seriesAlias, const QString& objectAlias);
QString studyCountJoinClause(const AttributeMap& conditions, QStringList& binds);
QString worklistWhereClause(const AttributeMap& conditions, QStringList& binds, bool startWhere);
QString upsWhereClause(const AttributeMap& conditions, QStringList& binds, bool fuzzy);
