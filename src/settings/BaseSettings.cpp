#include "settings/BaseSettings.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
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

QSharedPointer<SqlConnection> baseSettingsOrOwn(QSharedPointer<SqlConnection> connection)
{
    return connection ? connection : QSharedPointer<SqlConnection>::create();
}

// Begins a transaction unless the caller's is open; ends it on failure unless it is the caller's.
class OwnTransaction {
public:
    explicit OwnTransaction(SqlConnection& connection)
        : m_connection(connection), m_own(!connection.inTransaction()), m_ok(!m_own || connection.transaction())
    {
    }
    ~OwnTransaction()
    {
        if (m_own && m_connection.inTransaction())
            m_connection.rollback();
    }
    OwnTransaction(const OwnTransaction&) = delete;
    OwnTransaction& operator=(const OwnTransaction&) = delete;

    bool started() const { return m_ok; }
    bool own() const { return m_own; }
    // Commits an own transaction; the caller's is left open.
    bool commit() { return !m_own || m_connection.commit(); }

private:
    SqlConnection& m_connection;
    bool m_own;
    bool m_ok;
};

}  // namespace

BaseSettings::BaseSettings(const QStringList& keys) : m_keys(keys), m_keySet(keys.cbegin(), keys.cend())
{
    startLoadTimer(firstLoadDelayMs);
}

BaseSettings::~BaseSettings() = default;

void BaseSettings::startLoadTimer(int milliseconds)
{
    m_loadTimerId = startTimer(milliseconds, Qt::CoarseTimer);
}

void BaseSettings::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_loadTimerId) {
        QObject::timerEvent(event);
        return;
    }
    killTimer(m_loadTimerId);
    m_loadTimerId = 0;
    if (isLoaded())
        return;
    if (!loadSettings(nullptr)) {
        startLoadTimer(loadRetryMs);
        return;
    }
    logTrace() << classMethodPrefix(Q_FUNC_INFO) << " Loaded settings: " << objectName();
}

void BaseSettings::setSecretKeys(const QStringList& keys)
{
    m_secretKeys = QSet<QString>(keys.cbegin(), keys.cend());
}

QString BaseSettings::classMethodPrefix(const char* signature) const
{
    return QLatin1String(metaObject()->className()) + QLatin1Char(' ') + QLatin1String(signature);
}

QString BaseSettings::loggableValue(const QString& key, const QVariant& value) const
{
    return m_secretKeys.contains(key) ? QStringLiteral("********") : value.toString();
}

bool BaseSettings::changesNeedRestart() const
{
    return true;
}

// ---- cache ----------------------------------------------------------------------------------

bool BaseSettings::isCached(const QString& key) const
{
    QReadLocker lock(&m_cacheLock);
    return m_cache.contains(key);
}

QVariant BaseSettings::cachedValue(const QString& key) const
{
    QReadLocker lock(&m_cacheLock);
    return m_cache.value(key);
}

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
    return value && value->toBool();
}

QString BaseSettings::getString(const QString& key, const QString& defaultValue) const
{
    const auto value = nonEmptyValue(key);
    return value ? value->toString() : defaultValue;
}

// ---- load -----------------------------------------------------------------------------------

bool BaseSettings::loadSettings(QSharedPointer<SqlConnection> connection)
{
    if (m_keys.isEmpty())
        return false;
    QMutexLocker lock(&m_mutex);
    const QString prefix = classMethodPrefix(Q_FUNC_INFO);
    logTrace() << prefix;
    connection = baseSettingsOrOwn(connection);
    if (!connection->isOpen()) {
        logError() << prefix << " Can't load settings from DB. DB not available!";
        return false;
    }
    OwnTransaction transaction(*connection);
    if (!transaction.started())
        return false;
    if (!TablesDAO::checkSchemaVersion(connection))
        return false;

    bool valuesChanged = false;
    if (!readRows(*connection, valuesChanged))
        return false;
    const bool succeeded = insertMissingKeys(*connection);
    if (valuesChanged || succeeded) {
        logDebug() << prefix << " Loaded! Emit signal!";
        emit changed();
        setLoaded();
    }
    if (!transaction.commit()) {
        logError() << metaObject()->className() << " Cannot commit transaction while load settings";
        return false;
    }
    return succeeded;
}

bool BaseSettings::readRows(SqlConnection& connection, bool& valuesChanged)
{
    QSqlQuery query(connection.database());
    if (!query.exec(selectAllSql)) {
        connection.noteStatementError(query.lastError());
        logError() << classMethodPrefix(Q_FUNC_INFO) << "Can't load settings." << " Error: " << query.lastError().text();
        return false;
    }
    QWriteLocker lock(&m_cacheLock);
    while (query.next()) {
        const QString key = query.value(0).toString();
        if (!m_keySet.contains(key))
            continue;
        const QVariant value = query.value(1);
        const auto cached = m_cache.constFind(key);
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
        QReadLocker lock(&m_cacheLock);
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

bool BaseSettings::set(const QString& key, const QVariant& value, QSharedPointer<SqlConnection> connection,
                       bool markChanged)
{
    if (key.isEmpty())
        return false;
    const QString prefix = classMethodPrefix(Q_FUNC_INFO);
    logDebug() << prefix << " Set new settings: " << key << " value: " << loggableValue(key, value);
    QMutexLocker lock(&m_mutex);
    if (!isCached(key))
        return false;
    if (cachedValue(key) == value) {
        logDebug() << prefix << " Not need change settings: " << key << " value: " << loggableValue(key, value)
                   << " because new value = old value";
        return true;
    }
    if (!updateOneSettings(key, value, connection))
        return false;
    storeInCache(key, value);
    if (markChanged && changesNeedRestart())
        SettingsWriteTransaction::markChangedOn(connection.data());
    emit changed();
    return true;
}

bool BaseSettings::updateOneSettings(const QString& key, const QVariant& value, QSharedPointer<SqlConnection> connection)
{
    QMutexLocker lock(&m_mutex);
    if (isCached(key) && cachedValue(key) == value)
        return true;
    const QString prefix = classMethodPrefix(Q_FUNC_INFO);
    connection = baseSettingsOrOwn(connection);
    if (!connection->isOpen()) {
        logError() << prefix << " Can't save settings to DB. DB not available!";
        logError() << prefix << " DB not open. Can't save this settings:" << key << " value:" << loggableValue(key, value);
        return false;
    }
    OwnTransaction transaction(*connection);
    if (!transaction.started())
        return false;
    QSqlQuery update(connection->database());
    QSqlQuery insert(connection->database());
    if (!update.prepare(updateSql) || !insert.prepare(insertSql)) {
        const QSqlError error = update.lastError().isValid() ? update.lastError() : insert.lastError();
        connection->noteStatementError(error);
        logError() << metaObject()->className() << " Can not prepare query (" << error.text() << ")";
        return false;
    }
    const auto failed = [&](const QSqlQuery& query) {
        connection->noteStatementError(query.lastError());
        logError() << prefix << "Can't save this settings: '" << key << "' value: '" << loggableValue(key, value)
                   << "' Error: " << query.lastError().text();
        return false;
    };
    update.bindValue(QStringLiteral(":key"), key);
    update.bindValue(QStringLiteral(":value"), value.toString());
    if (!update.exec())
        return failed(update);
    if (update.numRowsAffected() == 0) {
        insert.bindValue(QStringLiteral(":key"), key);
        insert.bindValue(QStringLiteral(":value"), value.toString());
        if (!insert.exec())
            return failed(insert);
    }
    return transaction.commit();
}

bool BaseSettings::updateListOfSettings(const QHash<QString, QVariant>& values, QSharedPointer<SqlConnection> connection,
                                        bool markChanged)
{
    QMutexLocker lock(&m_mutex);
    const QString prefix = classMethodPrefix(Q_FUNC_INFO);
    connection = baseSettingsOrOwn(connection);
    if (!connection->isOpen()) {
        logError() << prefix << " Can't save settings to DB. DB not available!";
        logError() << prefix << " DB not open. Can't save settings.";
        return false;
    }
    OwnTransaction transaction(*connection);
    if (!transaction.started())
        return false;
    QSqlQuery insert(connection->database());
    QSqlQuery update(connection->database());
    insert.prepare(insertSql);
    update.prepare(updateSql);

    QVariantList insertKeys, insertValues, updateKeys, updateValues;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!m_keySet.contains(it.key()))
            continue;
        if (!isCached(it.key())) {
            insertKeys << it.key();
            insertValues << it.value().toString();
        } else if (cachedValue(it.key()) != it.value()) {
            updateKeys << it.key();
            updateValues << it.value().toString();
        }
    }
    const auto runBatch = [&](QSqlQuery& query, const QVariantList& keys, const QVariantList& batchValues,
                              const char* failure) {
        if (keys.isEmpty())
            return true;
        query.bindValue(QStringLiteral(":key"), keys);
        query.bindValue(QStringLiteral(":value"), batchValues);
        if (query.execBatch())
            return true;
        connection->noteStatementError(query.lastError());
        logError() << prefix << failure << query.lastError().text();
        return false;
    };
    if (!runBatch(insert, insertKeys, insertValues, "Can't insert list settings. Error: ")
        || !runBatch(update, updateKeys, updateValues, "Can't update list settings. Error: "))
        return false;
    if (!transaction.commit())
        return false;

    const bool wrote = !insertKeys.isEmpty() || !updateKeys.isEmpty();
    const bool reloaded = loadSettings(connection);
    if (reloaded && wrote && markChanged && changesNeedRestart())
        SettingsWriteTransaction::markChangedOn(connection.data());
    return reloaded;
}

bool BaseSettings::removeTree(const QString& keyPattern, QSharedPointer<SqlConnection> connection)
{
    QMutexLocker lock(&m_mutex);
    connection = baseSettingsOrOwn(connection);
    if (!connection->isOpen()) {
        logError() << classMethodPrefix(Q_FUNC_INFO)
                   << " Can't remove tree from settings  DB. DB not available! Prefix is: " << keyPattern;
        return false;
    }
    QSqlQuery remove(connection->database());
    remove.prepare(deleteTreeSql);
    remove.bindValue(QStringLiteral(":key"), keyPattern);
    if (remove.exec())
        return true;
    connection->noteStatementError(remove.lastError());
    return false;
}
