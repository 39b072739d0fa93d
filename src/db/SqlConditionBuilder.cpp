#include "db/SqlConditionBuilder.h"

#include "core/logging/LogStream.h"
#include "db/DatabaseSettings.h"
#include "dicom/records/AttributeKey.h"
#include "dicom/records/DicomDateTime.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

namespace {

constexpr int lastKey = AttributeKey::UpsFinishTime;
constexpr int firstWorklistKey = AttributeKey::WorklistPatientId;

// Columns of the worklist keys by key, from WorklistPatientId on; 41 and 42 have none. The study,
// series and object keys take theirs from their attribute tables.
const char* const worklistColumns[lastKey - firstWorklistKey + 1] = {
    // requested procedures and their patients; the worklist tables keep the Patient ID text in PID
    "PID",
    "PID",
    "PATIENT_NAME",
    "PATIENT_SEX",
    "PATIENT_DOB",
    "",
    "",
    "ACCESSION_NUMBER",
    "ADMISSION_ID",
    "PROC_DESCRIPTION",
    "RPCS_CODE_VALUE",
    "RPCS_CODING_SCHEME_VERSION",
    "RPCS_CODING_SCHEME_DESIGNATOR",
    "RPCS_CODE_MEANING",
    // scheduled procedure steps
    "MODALITY",
    "STATION_AE_TITLE",
    "START_DATE",
    "START_TIME",
    "STEP_DESCRIPTION",
    "PHYSICIAN_NAME",
    "STEP_STATUS",
    // unified procedure steps
    "READINESS_STATE",
    "STEP_STATUS",
    "PRIORITY",
    "STEP_DESCRIPTION",
    "PERFORMER_NAME",
    "PERFORMER_ORGANIZATION",
    "INSTANCE_UID",
    "TRANSACTION_UID",
    "START_DATE",
    "START_TIME",
    "UPDATE_DATE",
    "UPDATE_TIME",
    "FINISH_DATE",
    "FINISH_TIME",
};

}  // namespace

// One key as the builder compares it: its facts from the attribute tables and its column, in the
// record tables or the worklist tables (empty when it has none).
struct SqlConditionKey {
    int key = -1;
    AttributeKeyFacts facts;
    QString column;

    // The column qualified with the alias, or as much of it as the key compares (the study time
    // compares its first six characters).
    QString expression(const QString& alias) const
    {
        if (column.isEmpty())
            return column;
        const QString qualified = alias.isEmpty() ? column : alias + QLatin1Char('.') + column;
        if (facts.compareLength > 0)
            return QStringLiteral("SUBSTR(%1, 1, %2)").arg(qualified).arg(facts.compareLength);
        return qualified;
    }

    // The key's entry, looked up once per key of a search; the empty one for a number outside
    // AttributeKey.
    static const SqlConditionKey& of(int key);
};

const SqlConditionKey& SqlConditionKey::of(int key)
{
    static const std::array<SqlConditionKey, lastKey + 1> keys = [] {
        std::array<SqlConditionKey, lastKey + 1> gathered;
        for (int each = 0; each <= lastKey; ++each) {
            const AttributeKeyFacts& facts = attributeKeyFacts(each);
            const char* column = each >= firstWorklistKey ? worklistColumns[each - firstWorklistKey] : facts.column;
            gathered[each] = {each, facts, QString::fromLatin1(column ? column : "")};
        }
        return gathered;
    }();
    static const SqlConditionKey none;
    return key >= 0 && key <= lastKey ? keys[key] : none;
}

namespace {

bool isUidKey(int key)
{
    using namespace AttributeKey;
    switch (key) {
    case StudyInstanceUid:
    case SeriesInstanceUid:
    case SopInstanceUid:
    case SopClassUid:
    case TransferSyntaxUid:
    case UpsInstanceUid:
    case TransactionUid:
        return true;
    default:
        return false;
    }
}

bool isPersonNameKey(int key)
{
    using namespace AttributeKey;
    switch (key) {
    case PatientName:
    case ReferringPhysicianName:
    case WorklistPatientName:
    case ScheduledPerformingPhysicianName:
    case HumanPerformerName:
        return true;
    default:
        return false;
    }
}

// Trailing empty components of a person name (and of each of its groups) and trailing empty
// groups carry nothing: "DOE^" is "DOE". Stored names keep what was sent, so the column is
// compared in the same form (nameColumnForm).
QString withoutTrailingEmptyComponents(const QString& name)
{
    QStringList groups = name.split(QLatin1Char('='));
    for (QString& group : groups) {
        while (group.endsWith(QLatin1Char('^')))
            group.chop(1);
    }
    while (groups.size() > 1 && groups.last().isEmpty())
        groups.removeLast();
    return groups.join(QLatin1Char('='));
}

// The regular expressions that drop the same from a stored name: the carets before a group's end,
// then the trailing separators of empty groups. They are bound as values, so that neither
// dialect's string literal escapes apply to them.
const QString nameComponentsPattern = QStringLiteral("\\^+(=|$)");
const QString nameComponentsReplacement = QStringLiteral("\\1");
const QString nameGroupsPattern = QStringLiteral("=+$");

// The literal beginning of a person name pattern within its first group: every stored name that
// matches the pattern begins with it as well, trailing separators or not.
QString firstGroupPrefix(const QString& name)
{
    int end = 0;
    while (end < name.size() && !QStringLiteral("*?=").contains(name.at(end)))
        ++end;
    return name.left(end);
}

bool hasWildcard(const QString& value)
{
    return value.contains(QLatin1Char('*')) || value.contains(QLatin1Char('?'));
}

// Dates and times given as Qt values are compared in their DICOM text form.
QString valueText(const QVariant& value)
{
    if (value.userType() == QMetaType::QDate)
        return value.toDate().toString(QStringLiteral("yyyyMMdd"));
    if (value.userType() == QMetaType::QTime)
        return value.toTime().toString(QStringLiteral("HHmmss"));
    return value.toString();
}

// The values of a backslash-separated list; empty ones stand for nothing.
QStringList listValues(const QString& value)
{
    QStringList values = value.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (QString& part : values)
        part = part.trimmed();
    values.removeAll(QString());
    return values;
}

bool isAllAsterisks(const QString& value)
{
    return !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar c) { return c == QLatin1Char('*'); });
}

// A value that every entity matches, also one whose attribute is empty or missing: "*", a date or
// time range open at both ends ("-"), a list of modalities without any. It adds no condition.
bool isUniversal(const SqlConditionKey& key, const QString& value)
{
    const QString text = value.trimmed();
    if (isAllAsterisks(text))
        return true;
    const int kind = key.facts.valueKind;
    if ((kind == AttributeValueKind::Date || kind == AttributeValueKind::Time) && text == QLatin1String("-"))
        return true;
    if (key.key != AttributeKey::ModalitiesInStudy)
        return false;
    const QStringList modalities = listValues(text);
    return modalities.isEmpty() && !text.isEmpty();
}

// Whether the key adds a condition: it has a column to compare (the UPS patient's weight has none)
// and its value is not universal.
bool keyAddsCondition(const SqlConditionKey& key, const QVariant& value)
{
    if (key.key != AttributeKey::ModalitiesInStudy && key.column.isEmpty())
        return false;
    return !isUniversal(key, valueText(value));
}

// The canonical form of a date or time bound; the end of a time's hour or minute for an upper one.
QString canonicalBound(const QString& value, bool isTime, bool upper)
{
    if (!isTime)
        return DicomDateTime::canonicalDate(value);
    return upper ? DicomDateTime::canonicalTimeEnd(value) : DicomDateTime::canonicalTime(value);
}

QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// The workitem keys whose date and time columns (the key's and the next key's) hold one DICOM
// date-time.
bool isWorkitemDateTimeKey(int key)
{
    using namespace AttributeKey;
    return key == UpsStartDate || key == UpsModificationDate || key == UpsFinishDate;
}

// The bounds of a value or range ("a-b", "a-", "-b") as the canonical texts `canonical` gives
// (lower or upper); null bounds when it has none or one that is no value of its kind.
std::pair<QString, QString> rangeBounds(const QString& value,
                                        const std::function<QString(const QString&, bool)>& canonical)
{
    const int dash = value.indexOf(QLatin1Char('-'));
    const QString first = (dash < 0 ? value : value.left(dash)).trimmed();
    const QString last = (dash < 0 ? value : value.mid(dash + 1)).trimmed();
    const QString lower = first.isEmpty() ? QStringLiteral("") : canonical(first, false);
    const QString upper = last.isEmpty() ? QStringLiteral("") : canonical(last, true);
    if ((first.isEmpty() && last.isEmpty()) || lower.isNull() || upper.isNull()) {
        logWarn(LogModuleTag::Storage) << "toSQLCondition: wrong date or time value: " << value;
        return {};
    }
    return {lower, upper};
}

// The column (or expression) within the bounds; an empty bound leaves its side open.
QString boundsCondition(const QString& column, const std::pair<QString, QString>& bounds, QStringList& binds)
{
    const auto& [lower, upper] = bounds;
    if (lower.isNull())
        return QString();
    if (lower == upper) {
        binds << lower;
        return column + QStringLiteral(" = ?");
    }
    if (upper.isEmpty()) {
        binds << lower;
        return column + QStringLiteral(" >= ?");
    }
    if (lower.isEmpty()) {
        binds << upper;
        return column + QStringLiteral(" <= ?");
    }
    binds << lower << upper;
    return column + QStringLiteral(" BETWEEN ? AND ?");
}

QString anyOf(const QStringList& terms)
{
    return terms.size() == 1 ? terms.first() : QStringLiteral("(%1)").arg(terms.join(QStringLiteral(" OR ")));
}

}  // namespace

SqlConditionBuilder::SqlConditionBuilder(const QString& driverName) : m_mySql(driverName == QLatin1String("QMYSQL"))
{
}

SqlConditionBuilder SqlConditionBuilder::forConfiguredDriver()
{
    return SqlConditionBuilder(DatabaseSettings::instance()->driverName());
}

QString SqlConditionBuilder::likePattern(const QString& value)
{
    QString pattern;
    pattern.reserve(value.size() + 4);
    for (const QChar c : value) {
        if (c == QLatin1Char('*')) {
            pattern += QLatin1Char('%');
        } else if (c == QLatin1Char('?')) {
            pattern += QLatin1Char('_');
        } else {
            if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char(likeEscape))
                pattern += QLatin1Char(likeEscape);
            pattern += c;
        }
    }
    return pattern;
}

QString SqlConditionBuilder::likeCondition(const QString& column, const QString& value, QStringList& binds) const
{
    const QString pattern = likePattern(value);
    const QString escape = QStringLiteral(" ESCAPE '%1'").arg(QChar::fromLatin1(likeEscape));
    binds << pattern;
    if (m_mySql) {
        // The column's collation ignores accents as well as case: its LIKE lets the index narrow
        // the rows, and the lowered texts compared by code point keep the accents apart.
        binds << pattern;
        return QStringLiteral("(%1 LIKE ?%2 AND LOWER(%1) COLLATE utf8mb4_bin LIKE LOWER(?)%2)").arg(column, escape);
    }
    // Case-insensitive through lower() on both sides, so that an index on lower(column) serves
    // exact values and prefixes (ILIKE can use none).
    return QStringLiteral("lower(%1) LIKE lower(?)").arg(column) + escape;
}

QString SqlConditionBuilder::condition(int key, const QVariant& value, QStringList& binds, bool fuzzy,
                                       const QString& alias) const
{
    return condition(SqlConditionKey::of(key), value, binds, fuzzy, alias);
}

// Both sides without their trailing empty components and groups. The stored name's literal
// beginning narrows the rows first, through the index on the name where there is one.
QString SqlConditionBuilder::personNameCondition(const QString& column, const QString& value, QStringList& binds) const
{
    const QString name = withoutTrailingEmptyComponents(value);
    const QString prefix = firstGroupPrefix(name);
    const QString escape = QStringLiteral(" ESCAPE '%1'").arg(QChar::fromLatin1(likeEscape));
    QStringList terms;
    if (!prefix.isEmpty()) {
        binds << likePattern(prefix + QLatin1Char('*'));
        terms << (m_mySql ? QStringLiteral("%1 LIKE ?") : QStringLiteral("lower(%1) LIKE lower(?)")).arg(column)
                + escape;
    }
    binds << nameComponentsPattern << nameComponentsReplacement << nameGroupsPattern << likePattern(name);
    const QString normalised = m_mySql ? QStringLiteral("REGEXP_REPLACE(REGEXP_REPLACE(%1, ?, ?), ?, '')")
                                       : QStringLiteral("regexp_replace(regexp_replace(%1, ?, ?, 'g'), ?, '')");
    // MySQL compares the lowered texts by code point, as likeCondition does.
    terms << (m_mySql ? QStringLiteral("LOWER(%1) COLLATE utf8mb4_bin LIKE LOWER(?)")
                      : QStringLiteral("lower(%1) LIKE lower(?)"))
                 .arg(normalised.arg(column))
            + escape;
    return terms.size() == 1 ? terms.first() : QStringLiteral("(%1)").arg(terms.join(QStringLiteral(" AND ")));
}

QString SqlConditionBuilder::condition(const SqlConditionKey& key, const QVariant& value, QStringList& binds,
                                       bool fuzzy, const QString& alias) const
{
    const QString text = valueText(value);
    // No value holds a NUL: PostgreSQL can't take one, and MySQL would compare a text no peer
    // meant.
    if (text.contains(QChar::Null)) {
        logWarn(LogModuleTag::Storage) << "toSQLCondition: a value holds a NUL character";
        return QString();
    }
    if (key.key == AttributeKey::PatientName && fuzzy) {
        binds << text;
        return QStringLiteral("SOUNDEX(%1) = SOUNDEX(?)").arg(key.expression(alias));
    }
    if (key.key == AttributeKey::ModalitiesInStudy)
        return modalitiesCondition(text, binds, alias);
    if (isWorkitemDateTimeKey(key.key))
        return workitemDateTimeRange(key, text, binds, alias);
    switch (key.facts.valueKind) {
    case AttributeValueKind::Date:
        return dateTimeRange(key, text, binds, false, alias);
    case AttributeValueKind::Time:
        return dateTimeRange(key, text, binds, true, alias);
    case AttributeValueKind::Integer:
        return integerCondition(key, value, binds, alias);
    default:
        return textCondition(key, text, binds, alias);
    }
}

QString SqlConditionBuilder::textCondition(const SqlConditionKey& key, const QString& value, QStringList& binds,
                                           const QString& alias) const
{
    if (key.key == AttributeKey::SpsModality)
        return alternativesCondition(key, value, binds, alias);
    if (key.key == AttributeKey::ScheduledStationAeTitle && value.contains(QLatin1Char('\\')))
        return aeTitleListCondition(key, value, binds, alias);
    if (isPersonNameKey(key.key))
        return personNameCondition(key.expression(alias), value, binds);
    if (isUidKey(key.key) && !hasWildcard(value))
        return uidCondition(key, value, binds, alias);
    const QString column = key.expression(alias);
    if (!key.facts.storedAsInteger)
        return likeCondition(column, value, binds);
    // A text stored as an integer (the series number).
    bool isNumber = false;
    const int number = value.trimmed().toInt(&isNumber);
    if (isNumber) {
        binds << QString::number(number);
        return QStringLiteral("%1 = ?").arg(column);
    }
    const QString asText
        = QStringLiteral("CAST(%1 AS %2)").arg(column, m_mySql ? QStringLiteral("CHAR") : QStringLiteral("TEXT"));
    return likeCondition(asText, value, binds);
}

// Modalities in Study: a series of the study has any of the backslash-separated modalities. The
// series are looked at in a subquery of their own, so that the study's series count, object count
// and modalities still cover all of its series, not only the matching ones.
QString SqlConditionBuilder::modalitiesCondition(const QString& value, QStringList& binds,
                                                 const QString& studyAlias) const
{
    // Empty values in the list stand for nothing ("\\CT" is "CT").
    const QStringList parts = listValues(value);
    if (parts.isEmpty()) {
        logWarn(LogModuleTag::Storage) << "toSQLCondition: modalities list format is wrong";
        return QString();
    }
    // Each modality as the series' Modality key matches it, on either database.
    const QString column = QStringLiteral("mod_ser.SERIES_MODALITY");
    QStringList terms;
    for (const QString& part : parts)
        terms << likeCondition(column, part, binds);
    const QString study = studyAlias.isEmpty() ? QStringLiteral("DICOM_STUDIES") : studyAlias;
    return QStringLiteral("EXISTS (SELECT 1 FROM DICOM_SERIES mod_ser WHERE mod_ser.STUDY_ID = %1.ID AND %2)")
        .arg(study, anyOf(terms));
}

// The scheduled step's modality as the REST filter gives it: alternatives separated by "|".
QString SqlConditionBuilder::alternativesCondition(const SqlConditionKey& key, const QString& value, QStringList& binds,
                                                   const QString& alias) const
{
    const QString column = key.expression(alias);
    QStringList terms;
    for (const QString& part : value.split(QLatin1Char('|')))
        terms << likeCondition(column, part, binds);
    return QStringLiteral("(%1)").arg(terms.join(QStringLiteral(" OR ")));
}

// A list of AE titles matches any of them; empty values in the list stand for nothing.
QString SqlConditionBuilder::aeTitleListCondition(const SqlConditionKey& key, const QString& value, QStringList& binds,
                                                  const QString& alias) const
{
    const QStringList titles = listValues(value);
    if (titles.isEmpty()) {
        logWarn(LogModuleTag::Storage) << "toSQLCondition: AE title list format is wrong";
        return QString();
    }
    const QString column = key.expression(alias);
    QStringList terms;
    for (const QString& title : titles)
        terms << likeCondition(column, title, binds);
    return anyOf(terms);
}

// Exact, so that the UID index serves it.
QString SqlConditionBuilder::uidCondition(const SqlConditionKey& key, const QString& value, QStringList& binds,
                                          const QString& alias) const
{
    const QString column = key.expression(alias);
    const QStringList uids = value.split(QLatin1Char('\\'));
    binds << uids;
    if (uids.size() == 1)
        return QStringLiteral("%1 = ?").arg(column);
    return QStringLiteral("%1 IN (%2)").arg(column, placeholders(uids.size()));
}

QString SqlConditionBuilder::integerCondition(const SqlConditionKey& key, const QVariant& value, QStringList& binds,
                                              const QString& alias) const
{
    bool isNumber = false;
    const int number = value.toString().trimmed().toInt(&isNumber);
    if (!isNumber) {
        logWarn(LogModuleTag::Main) << "wrong integer parameter value: " << value.toString();
        return QString();
    }
    binds << QString::number(number);
    return QStringLiteral("%1 = ?").arg(key.expression(alias));
}

// Compares the canonical column when the key has one: a stored value that is not a valid date or
// time is NULL there and matches no range, and the comparison is one an index serves. Other
// columns are compared as text. A bound that is not a valid date or time gives no condition.
QString SqlConditionBuilder::dateTimeRange(int key, const QString& value, QStringList& binds, bool isTime,
                                           const QString& alias) const
{
    return dateTimeRange(SqlConditionKey::of(key), value, binds, isTime, alias);
}

QString SqlConditionBuilder::dateTimeRange(const SqlConditionKey& key, const QString& value, QStringList& binds,
                                           bool isTime, const QString& alias) const
{
    const char* canonical = key.facts.canonicalColumn;
    QString column = canonical ? QString::fromLatin1(canonical) : key.column;
    if (!alias.isEmpty())
        column = alias + QLatin1Char('.') + column;
    const auto bound = [isTime](const QString& text, bool upper) { return canonicalBound(text, isTime, upper); };
    return boundsCondition(column, rangeBounds(value, bound), binds);
}

// A workitem's date and time columns read as one date-time: a missing time is the start of its
// day, and a row without a date matches no bound.
QString SqlConditionBuilder::workitemDateTimeRange(const SqlConditionKey& key, const QString& value, QStringList& binds,
                                                   const QString& alias) const
{
    const QString date = key.expression(alias);
    const QString time = SqlConditionKey::of(key.key + 1).expression(alias);
    const QString dateTime = m_mySql
        ? QStringLiteral("CONCAT(NULLIF(%1, ''), COALESCE(NULLIF(%2, ''), '000000'))").arg(date, time)
        : QStringLiteral("(NULLIF(%1, '') || COALESCE(NULLIF(%2, ''), '000000'))").arg(date, time);
    return boundsCondition(dateTime, rangeBounds(value, DicomDateTime::canonicalDateTime), binds);
}

int SqlConditionBuilder::firstUnmatchableKey(const AttributeMap& conditions, bool fuzzy) const
{
    for (auto entry = conditions.cbegin(); entry != conditions.cend(); ++entry) {
        const SqlConditionKey& key = SqlConditionKey::of(entry.key());
        QStringList binds;
        if (keyAddsCondition(key, entry.value()) && condition(key, entry.value(), binds, fuzzy, QString()).isEmpty())
            return entry.key();
    }
    return -1;
}

QString SqlConditionBuilder::levelConditions(const AttributeMap& conditions, int level, QStringList& binds,
                                             bool startWhere, const QString& alias, bool fuzzy) const
{
    QStringList parts;
    for (const int number : AttributeMap::keysOfLevel(conditions, level)) {
        const SqlConditionKey& key = SqlConditionKey::of(number);
        const QVariant value = conditions.value(number);
        if (!keyAddsCondition(key, value))
            continue;
        const QString part = condition(key, value, binds, fuzzy, alias);
        // A value that can't be matched (a date that is no date) matches nothing, never everything.
        parts << (part.isEmpty() ? QStringLiteral("1 = 0") : part);
    }
    if (parts.isEmpty())
        return QString();
    return (startWhere ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) + parts.join(QStringLiteral(" AND "));
}

QString SqlConditionBuilder::studyWhereClause(const AttributeMap& conditions, QStringList& binds,
                                              const QString& alias) const
{
    return levelConditions(conditions, AttributeLevel::Study, binds, true, alias, false);
}

QString SqlConditionBuilder::levelWhereClause(const AttributeMap& conditions, QStringList& binds, bool fuzzy,
                                              const QString& studyAlias, const QString& seriesAlias,
                                              const QString& objectAlias) const
{
    const std::pair<int, const QString&> levels[] = {
        {AttributeLevel::Study, studyAlias},
        {AttributeLevel::Series, seriesAlias},
        {AttributeLevel::Object, objectAlias},
    };
    QStringList parts;
    for (const auto& [level, alias] : levels) {
        const QString part = levelConditions(conditions, level, binds, parts.isEmpty(), alias, fuzzy);
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(QLatin1Char(' '));
}

QString SqlConditionBuilder::studyCountJoinClause(const AttributeMap& conditions, QStringList& binds) const
{
    return studyWhereClause(conditions, binds, QStringLiteral("d_stud"));
}

QString SqlConditionBuilder::worklistWhereClause(const AttributeMap& conditions, QStringList& binds,
                                                 bool startWhere) const
{
    const QString worklist
        = levelConditions(conditions, AttributeLevel::ModalityWorklist, binds, startWhere, QString(), false);
    const bool studyStartsWhere = startWhere && worklist.isEmpty();
    return worklist + levelConditions(conditions, AttributeLevel::Study, binds, studyStartsWhere, QString(), false);
}

QString SqlConditionBuilder::upsWhereClause(const AttributeMap& conditions, QStringList& binds, bool fuzzy) const
{
    const QString ups = levelConditions(conditions, AttributeLevel::UnifiedWorklist, binds, true, QString(), fuzzy);
    return ups + levelConditions(conditions, AttributeLevel::Study, binds, false, QString(), fuzzy);
}

QString attributeKeyColumn(int key)
{
    return SqlConditionKey::of(key).expression(QString());
}

QString toSQLCondition(int key, const QVariant& value, QStringList& binds, bool fuzzy)
{
    return SqlConditionBuilder::forConfiguredDriver().condition(key, value, binds, fuzzy);
}

QString dateTimeRangeCondition(int key, const QString& value, QStringList& binds, bool isTime)
{
    return SqlConditionBuilder::forConfiguredDriver().dateTimeRange(key, value, binds, isTime);
}

QString toSqlConditions(const AttributeMap& conditions, int level, QStringList& binds, bool startWhere,
                        const QString& alias, bool fuzzy)
{
    return SqlConditionBuilder::forConfiguredDriver().levelConditions(conditions, level, binds, startWhere, alias,
                                                                      fuzzy);
}

QString studyWhereClause(const AttributeMap& conditions, QStringList& binds, const QString& alias)
{
    return SqlConditionBuilder::forConfiguredDriver().studyWhereClause(conditions, binds, alias);
}

QString buildLevelWhereClause(const AttributeMap& conditions, QStringList& binds, bool fuzzy, const QString& studyAlias,
                              const QString& seriesAlias, const QString& objectAlias)
{
    return SqlConditionBuilder::forConfiguredDriver().levelWhereClause(conditions, binds, fuzzy, studyAlias,
                                                                       seriesAlias, objectAlias);
}

QString studyCountJoinClause(const AttributeMap& conditions, QStringList& binds)
{
    return SqlConditionBuilder::forConfiguredDriver().studyCountJoinClause(conditions, binds);
}

QString worklistWhereClause(const AttributeMap& conditions, QStringList& binds, bool startWhere)
{
    return SqlConditionBuilder::forConfiguredDriver().worklistWhereClause(conditions, binds, startWhere);
}

QString upsWhereClause(const AttributeMap& conditions, QStringList& binds, bool fuzzy)
{
    return SqlConditionBuilder::forConfiguredDriver().upsWhereClause(conditions, binds, fuzzy);
}
