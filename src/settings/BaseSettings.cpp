/*
 * Keeps a group of settings as rows of the SETTINGS table, with an in-memory copy that the getters
 * read. A timer loads the rows soon after construction and tries again until they are loaded. The
 * public operations lock m_mutex, pick a connection through onSettingsConnection and hand it to
 * their counterpart ending in "On". Those counterparts lock m_mutex again on the same thread, so
 * it has to be recursive; m_cacheLock guards only the copy. A single write changes the row first
 * and the copy after it, while a list write refreshes the copy by loading again.
 */
#include "settings/BaseSettings.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/SqlTransaction.h"
#include "db/TransactionRetry.h"
#include "db/TablesDAO.h"
#include "settings/SettingsWriteTransaction.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTimerEvent>

namespace {

const QString selectAllSql = QStringLiteral("SELECT S.PARAM, S.VALUE FROM SETTINGS AS S;");
const QString insertSql = QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (:key, :value);");
const QString updateSql = QStringLiteral("UPDATE SETTINGS SET VALUE=:value WHERE PARAM = :key");
const QString deleteTreeSql = QStringLiteral("DELETE FROM SETTINGS WHERE PARAM LIKE :key;");

constexpr int firstLoadDelayMs = 100;
constexpr int loadRetryMs = 500;

// Writes the row of the key: an update, or an insert when there is no row to update.
DbStatus writeSettingRow(SqlConnection& connection, const QString& key, const QVariant& value)
{
    // Both statements name their placeholders :key and :value, so one binder serves the update and
    // the insert.
    const SqlStatement::Binder bind
        = SqlStatement::named({{QStringLiteral(":key"), key}, {QStringLiteral(":value"), value.toString()}});
    const DbResult<QSqlQuery*> update
        = SqlStatement::run(connection, updateSql, bind, QStringLiteral("update setting %1").arg(key));
    if (!update)
        return update.passOn<void>();
    if ((*update)->numRowsAffected() > 0)
        return {};
    return SqlStatement::execute(connection, insertSql, bind, QStringLiteral("insert setting %1").arg(key));
}

// Runs the statement once per key and value; nothing to do without keys.
DbStatus runSettingsBatch(SqlConnection& connection, const QString& sql, const QVariantList& keys,
                          const QVariantList& values, const QString& attempted)
{
    if (keys.isEmpty())
        return {};
    QSqlQuery query(connection.database());
    if (connection.prepare(query, sql)) {
        // execBatch pairs the lists by position, the first key with the first value and so on, so
        // both must have the same length.
        query.bindValue(QStringLiteral(":key"), keys);
        query.bindValue(QStringLiteral(":value"), values);
        if (query.execBatch())
            return {};
    }
    // Reached when either the prepare or the batch failed; the connection is told of the error
    // before it goes to the caller.
    connection.noteStatementError(query.lastError());
    return DbError(query.lastError(), attempted);
}

}  // namespace

BaseSettings::BaseSettings(const QStringList& keys) : m_keys(keys), m_keySet(keys.cbegin(), keys.cend())
{
    // The load waits for the event loop, so it runs after the derived constructor has finished,
    // when metaObject() and the virtual methods already answer for the derived class. The thread
    // that creates the object needs a running event loop for this.
    startLoadTimer(firstLoadDelayMs);
}

BaseSettings::~BaseSettings() = default;

void BaseSettings::startLoadTimer(int milliseconds)
{
    m_loadTimerId = startTimer(milliseconds, Qt::CoarseTimer);
}

void BaseSettings::timerEvent(QTimerEvent* event)
{
    // Timers started by a derived class are passed on to QObject.
    if (event->timerId() != m_loadTimerId) {
        QObject::timerEvent(event);
        return;
    }
    // Qt timers repeat, so this one is stopped first and works as a single shot; a failed load
    // below starts a new one with the longer delay.
    killTimer(m_loadTimerId);
    m_loadTimerId = 0;
    // A list write may have loaded the settings before the timer fired.
    if (isLoaded())
        return;
    if (!loadSettings()) {
        startLoadTimer(loadRetryMs);
        return;
    }
    logTrace() << classMethodPrefix(Q_FUNC_INFO) << " Loaded settings: " << objectName();
}

void BaseSettings::setSecretKeys(const QStringList& keys)
{
    // Replaces the whole set, so a second call must name the earlier keys again.
    m_secretKeys = QSet<QString>(keys.cbegin(), keys.cend());
}

QString BaseSettings::classMethodPrefix(const char* signature) const
{
    // metaObject() is virtual, so the log names the derived class even though the signature
    // belongs to this one.
    return QLatin1String(metaObject()->className()) + QLatin1Char(' ') + QLatin1String(signature);
}

QString BaseSettings::loggableValue(const QString& key, const QVariant& value) const
{
    // The mask has a fixed length, so the log doesn't show how long the secret is.
    return m_secretKeys.contains(key) ? QStringLiteral("********") : value.toString();
}

bool BaseSettings::changesNeedRestart() const
{
    return true;
}

// Runs the work on the connection of the write transaction open on this thread, so that several
// settings writes join it, or on a connection of its own that lives just as long as the work.
bool BaseSettings::onSettingsConnection(const std::function<bool(SqlConnection&)>& work) const
{
    SettingsWriteTransaction* open = SettingsWriteTransaction::openOnThisThread();
    if (!open) {
        SqlConnection own;
        return work(own);
    }
    // When the open transaction did not begin, the work is refused rather than run on a separate
    // connection, where it would take effect outside the transaction its caller counts on.
    if (open->begun())
        return work(open->connection());
    logError() << classMethodPrefix(Q_FUNC_INFO) << " The settings write transaction did not begin.";
    return false;
}

// ---- cache ----------------------------------------------------------------------------------

bool BaseSettings::isCached(const QString& key) const
{
    QReadLocker lock(&m_cacheLock);
    // True also for a key cached with a null value, as insertMissingKeys leaves it; what counts is
    // that the key has a row.
    return m_cache.contains(key);
}

QVariant BaseSettings::cachedValue(const QString& key) const
{
    QReadLocker lock(&m_cacheLock);
    // A missing key gives an invalid QVariant, so callers that must tell missing from empty ask
    // isCached first.
    return m_cache.value(key);
}

// Treats a missing key, a null value and an empty text alike, which is what makes the getters fall
// back to their defaults. Lookup and copy happen under one lock, so the value can't change between
// the two.
std::optional<QVariant> BaseSettings::nonEmptyValue(const QString& key) const
{
    QReadLocker lock(&m_cacheLock);
    const auto it = m_cache.constFind(key);
    if (it == m_cache.cend() || it->toString().isEmpty())
        return std::nullopt;
    return *it;
}

void BaseSettings::storeInCache(const QString& key, const QVariant& value)
{
    QWriteLocker lock(&m_cacheLock);
    m_cache.insert(key, value);
}

int BaseSettings::getInt(const QString& key, int defaultValue) const
{
    const auto value = nonEmptyValue(key);
    // The default stands in for an empty value only: "0" gives 0, and a text that is no number
    // also gives 0, not the default.
    return value ? value->toInt() : defaultValue;
}

uint BaseSettings::getUInt(const QString& key, uint defaultValue) const
{
    const auto value = nonEmptyValue(key);
    return value ? value->toUInt() : defaultValue;
}

bool BaseSettings::getBool(const QString& key) const
{
    const auto value = nonEmptyValue(key);
    // For text, toBool() is false for "0" and "false" and true for other non-empty text.
    return value && value->toBool();
}

QString BaseSettings::getString(const QString& key, const QString& defaultValue) const
{
    const auto value = nonEmptyValue(key);
    return value ? value->toString() : defaultValue;
}

// ---- load -----------------------------------------------------------------------------------

bool BaseSettings::loadSettings()
{
    QMutexLocker lock(&m_mutex);
    return onSettingsConnection([this](SqlConnection& connection) { return loadOn(connection); });
}

// Reads the rows, adds the missing ones and commits, all in one transaction. The caller's
// connection is used, so a list write can reload on the connection it has just written with.
bool BaseSettings::loadOn(SqlConnection& connection)
{
    if (m_keys.isEmpty())
        return false;
    QMutexLocker lock(&m_mutex);
    const QString prefix = classMethodPrefix(Q_FUNC_INFO);
    logTrace() << prefix;
    if (!connection.isOpen()) {
        logError() << prefix << " Can't load settings from DB. DB not available!";
        return false;
    }
    SqlTransaction transaction(connection);
    if (!transaction.begun()) {
        logError() << prefix << " Can't load settings: " << transaction.begun().error().text();
        return false;
    }
    // Checked before the first read, so nothing is read or inserted when the check of the schema
    // fails.
    if (!TablesDAO::checkSchemaVersion(connection))
        return false;

    bool valuesChanged = false;
    if (!readRows(connection, valuesChanged))
        return false;
    const bool succeeded = insertMissingKeys(connection);
    // The signal goes out when a known value differs from before, or when insertMissingKeys
    // reports success, which includes a load that changed nothing. Slots connected directly run
    // with m_mutex held, but m_cacheLock is free, so they can use the getters.
    if (valuesChanged || succeeded) {
        logDebug() << prefix << " Loaded! Emit signal!";
        emit changed();
        setLoaded();
    }
    const DbStatus committed = transaction.commit();
    if (!committed) {
        logError() << metaObject()->className()
                   << " Cannot commit transaction while load settings: " << committed.error().text();
        return false;
    }
    return succeeded;
}

bool BaseSettings::readRows(SqlConnection& connection, bool& valuesChanged)
{
    QSqlQuery query(connection.database());
    if (!query.exec(selectAllSql)) {
        connection.noteStatementError(query.lastError());
        logError() << classMethodPrefix(Q_FUNC_INFO) << "Can't load settings."
                   << " Error: " << query.lastError().text();
        return false;
    }
    // Held over the whole loop, so readers see the values from before the load or after it, not a
    // mixture.
    QWriteLocker lock(&m_cacheLock);
    while (query.next()) {
        const QString key = query.value(0).toString();
        // The table holds the rows of other settings groups too; only this group's keys may enter
        // the cache, because insertMissingKeys compares its size with the key list.
        if (!m_keySet.contains(key))
            continue;
        const QVariant value = query.value(1);
        const auto cached = m_cache.constFind(key);
        // A key seen for the first time doesn't count as changed, so the first load leaves
        // valuesChanged false.
        if (cached != m_cache.cend() && *cached != value)
            valuesChanged = true;
        m_cache.insert(key, value);
    }
    return true;
}

// Inserts the own keys the table lacks, with an empty value. True when none was missing or at
// least one was inserted (and the connection stayed up after it).
bool BaseSettings::insertMissingKeys(SqlConnection& connection)
{
    bool succeeded = false;
    {
        // The lock is confined to this block because storeInCache below needs the write lock, and
        // asking for that while holding the read lock would deadlock.
        QReadLocker lock(&m_cacheLock);
        // Comparing sizes is enough because the cache holds own keys only. The key list must have
        // no duplicates: with three entries of which two are equal, the cache stops at two and the
        // sizes never match.
        succeeded = m_cache.size() == m_keys.size();
    }
    if (succeeded)
        return true;
    for (const QString& key : m_keys) {
        if (isCached(key))
            continue;
        if (!connection.isOpen()) {
            succeeded = false;
            continue;
        }
        QSqlQuery insert(connection.database());
        insert.prepare(insertSql);
        insert.bindValue(QStringLiteral(":key"), key);
        insert.bindValue(QStringLiteral(":value"), QString(QLatin1String("")));
        if (insert.exec()) {
            // A null value marks the key as present, so set() accepts it from now on, while the
            // getters still return their defaults.
            storeInCache(key, QVariant());
            succeeded = true;
            continue;
        }
        connection.noteStatementError(insert.lastError());
        logError() << classMethodPrefix(Q_FUNC_INFO) << "Can't save this settings:" << key << " value:"
                   << " Error: " << insert.lastError().text();
    }
    return succeeded;
}

// ---- writes ---------------------------------------------------------------------------------
// Values are written as their text ("true"/"false", decimal digits), the same on both servers.

bool BaseSettings::set(const QString& key, const QVariant& value, bool markChanged)
{
    QMutexLocker lock(&m_mutex);
    return onSettingsConnection([&](SqlConnection& connection) { return setOn(connection, key, value, markChanged); });
}

// Changes one setting that is already loaded. The row is written before the cache, so a failed
// write leaves the getters answering with the old value.
bool BaseSettings::setOn(SqlConnection& connection, const QString& key, const QVariant& value, bool markChanged)
{
    if (key.isEmpty())
        return false;
    const QString prefix = classMethodPrefix(Q_FUNC_INFO);
    logDebug() << prefix << " Set new settings: " << key << " value: " << loggableValue(key, value);
    QMutexLocker lock(&m_mutex);
    // Refuses a key that isn't this group's, and any key before the first load.
    if (!isCached(key))
        return false;
    if (cachedValue(key) == value) {
        logDebug() << prefix << " Not need change settings: " << key << " value: " << loggableValue(key, value)
                   << " because new value = old value";
        return true;
    }
    if (!updateOneSettingsOn(connection, key, value))
        return false;
    storeInCache(key, value);
    // Both must agree: the caller asks for the mark, and the class says through changesNeedRestart
    // whether its changes matter.
    if (markChanged && changesNeedRestart())
        SettingsWriteTransaction::markChanged();
    emit changed();
    return true;
}

bool BaseSettings::updateOneSettings(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    return onSettingsConnection([&](SqlConnection& connection) { return updateOneSettingsOn(connection, key, value); });
}

// Writes the row only and leaves the cache alone; setOn updates it after this returns true. An
// equal cached value counts as success without touching the database.
bool BaseSettings::updateOneSettingsOn(SqlConnection& connection, const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    if (isCached(key) && cachedValue(key) == value)
        return true;
    const QString prefix = classMethodPrefix(Q_FUNC_INFO);
    if (!connection.isOpen()) {
        logError() << prefix << " Can't save settings to DB. DB not available!";
        logError() << prefix << " DB not open. Can't save this settings:" << key
                   << " value:" << loggableValue(key, value);
        return false;
    }
    // The callable writes on the connection it is handed, not on a captured one.
    const DbStatus written = TransactionRetry::run(
        connection, [&key, &value](SqlConnection& held) { return writeSettingRow(held, key, value); });
    if (written)
        return true;
    logError() << prefix << "Can't save this settings: '" << key << "' value: '" << loggableValue(key, value)
               << "' Error: " << written.error().text();
    return false;
}

bool BaseSettings::updateListOfSettings(const QHash<QString, QVariant>& values, bool markChanged)
{
    QMutexLocker lock(&m_mutex);
    return onSettingsConnection(
        [&](SqlConnection& connection) { return updateListOfSettingsOn(connection, values, markChanged); });
}

// Sorts the values into new rows and changed rows, writes each group as a batch, then loads again
// so that the cache takes over the result.
bool BaseSettings::updateListOfSettingsOn(SqlConnection& connection, const QHash<QString, QVariant>& values,
                                          bool markChanged)
{
    QMutexLocker lock(&m_mutex);
    const QString prefix = classMethodPrefix(Q_FUNC_INFO);
    if (!connection.isOpen()) {
        logError() << prefix << " Can't save settings to DB. DB not available!";
        logError() << prefix << " DB not open. Can't save settings.";
        return false;
    }
    QVariantList insertKeys, insertValues, updateKeys, updateValues;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Keys of other groups are skipped without an error, so a caller may pass a larger set of
        // values.
        if (!m_keySet.contains(it.key()))
            continue;
        // For instance, of three own keys, one not cached is inserted, one cached with another
        // value is updated, and one cached with an equal value is left out.
        if (!isCached(it.key())) {
            insertKeys << it.key();
            insertValues << it.value().toString();
        } else if (cachedValue(it.key()) != it.value()) {
            updateKeys << it.key();
            updateValues << it.value().toString();
        }
    }
    const DbStatus written = TransactionRetry::run(connection, [&](SqlConnection& held) {
        const DbStatus inserted
            = runSettingsBatch(held, insertSql, insertKeys, insertValues, QStringLiteral("insert list settings"));
        // A failed insert ends the work before any update is tried.
        if (!inserted)
            return inserted;
        return runSettingsBatch(held, updateSql, updateKeys, updateValues, QStringLiteral("update list settings"));
    });
    if (!written) {
        logError() << prefix << "Can't " << written.error().attempted()
                   << ". Error: " << written.error().sqlError().text();
        return false;
    }

    // Taken from the lists rather than from the result, because empty batches succeed too; without
    // it, a call that changed nothing would be marked as a change.
    const bool wrote = !insertKeys.isEmpty() || !updateKeys.isEmpty();
    // Runs even when nothing was written, and its outcome is the result of the whole call.
    const bool reloaded = loadOn(connection);
    if (reloaded && wrote && markChanged && changesNeedRestart())
        SettingsWriteTransaction::markChanged();
    return reloaded;
}

bool BaseSettings::removeTree(const QString& keyPattern)
{
    QMutexLocker lock(&m_mutex);
    return onSettingsConnection([&](SqlConnection& connection) { return removeTreeOn(connection, keyPattern); });
}

// Deletes by LIKE, with the pattern used as given: the caller adds the wildcard, as in "a/%" for
// the keys under "a/". The pattern is not checked against this group's keys, so it can reach rows
// of other groups as well.
bool BaseSettings::removeTreeOn(SqlConnection& connection, const QString& keyPattern)
{
    QMutexLocker lock(&m_mutex);
    if (!connection.isOpen()) {
        logError() << classMethodPrefix(Q_FUNC_INFO)
                   << " Can't remove tree from settings  DB. DB not available! Prefix is: " << keyPattern;
        return false;
    }
    const DbStatus removed
        = SqlStatement::execute(connection, deleteTreeSql, SqlStatement::named({{QStringLiteral(":key"), keyPattern}}),
                                QStringLiteral("removing the settings %1").arg(keyPattern));
    if (removed)
        return true;
    logError() << classMethodPrefix(Q_FUNC_INFO) << " Can't remove tree from settings: " << removed.error().text();
    return false;
}
