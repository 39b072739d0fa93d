#pragma once

#include <QHash>
#include <QObject>
#include <QReadWriteLock>
#include <QRecursiveMutex>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <optional>

class SqlConnection;

// One group of settings kept in the SETTINGS table under slash-separated keys. The group caches
// its own keys, loads them on a timer after it is created (retrying until the database answers),
// inserts the keys that are missing with an empty value, and writes changes back through the
// cache so that readers never touch the database. Readers pass their default at the call site:
// an empty or absent value gives that default.
//
// A null connection makes an operation take one of its own for the call; a connection that is in
// a transaction makes the operation join it (and neither commit nor roll it back).
class BaseSettings : public QObject {
    Q_OBJECT
public:
    using Connection = QSharedPointer<SqlConnection>;

    ~BaseSettings() override;

    int getInt(const QString& key, int defaultValue) const;
    uint getUInt(const QString& key, uint defaultValue) const;
    bool getBool(const QString& key) const;
    QString getString(const QString& key, const QString& defaultValue) const;

    // Changes one of the group's own keys; refused before the group has loaded.
    bool set(const QString& key, const QVariant& value, QSharedPointer<SqlConnection> connection, bool markChanged);
    // Writes one row under any key, without touching the cache.
    bool updateOneSettings(const QString& key, const QVariant& value, QSharedPointer<SqlConnection> connection);
    // Writes many own keys in one transaction and reloads the group; other keys are skipped.
    bool updateListOfSettings(const QHash<QString, QVariant>& values, QSharedPointer<SqlConnection> connection,
                              bool markChanged);
    // Deletes the rows whose key matches the LIKE pattern; the cache keeps its values until a reload.
    bool removeTree(const QString& keyPattern, QSharedPointer<SqlConnection> connection);

    virtual bool loadSettings(QSharedPointer<SqlConnection> connection);
    // Whether a write makes the running server reload and report that a restart is due.
    virtual bool changesNeedRestart() const;

    bool isLoaded() const { return m_loaded.load(); }
    const QStringList& keys() const { return m_keys; }
    // The cached value of a key, invalid when the key is not cached.
    QVariant cachedValue(const QString& key) const;

signals:
    void changed();

protected:
    explicit BaseSettings(const QStringList& keys);

    void timerEvent(QTimerEvent* event) override;

    // Keys whose values never go into the log (passwords, digests, cookies).
    void setSecretKeys(const QStringList& keys);
    // "<run-time class name> <signature>", the start of every log message of the group.
    QString classMethodPrefix(const char* signature) const;
    void setLoaded() { m_loaded.store(true); }
    bool isCached(const QString& key) const;
    std::optional<QVariant> nonEmptyValue(const QString& key) const;
    QString loggableValue(const QString& key, const QVariant& value) const;

    // Guards the group's database work; recursive because a list write reloads while holding it.
    QRecursiveMutex m_mutex;

private:
    void startLoadTimer(int milliseconds);
    bool insertMissingKeys(SqlConnection& connection);
    bool readRows(SqlConnection& connection, bool& valuesChanged);
    void storeInCache(const QString& key, const QVariant& value);

    int m_loadTimerId = 0;
    std::atomic<bool> m_loaded{false};
    mutable QReadWriteLock m_cacheLock;
    QHash<QString, QVariant> m_cache;
    const QStringList m_keys;
    const QSet<QString> m_keySet;
    QSet<QString> m_secretKeys;
};
