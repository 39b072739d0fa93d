#pragma once

#include <QHash>
#include <QObject>
#include <QReadWriteLock>
#include <QRecursiveMutex>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <optional>

class SqlConnection;

// One group of settings kept in the SETTINGS table under slash-separated keys. The group caches
// its own keys, loads them on a timer after it is created (retrying until the database answers),
// inserts the keys that are missing with an empty value, and writes changes back through the
// cache so that readers never touch the database. Readers pass their default at the call site:
// an empty or absent value gives that default.
//
// An operation outside a SettingsWriteTransaction is a unit of its own on a pooled connection; inside
// the scope of one on the same thread it joins that transaction (and neither commits nor rolls back).
class BaseSettings : public QObject {
    Q_OBJECT
public:
    ~BaseSettings() override;

    int getInt(const QString& key, int defaultValue) const;
    uint getUInt(const QString& key, uint defaultValue) const;
    bool getBool(const QString& key) const;
    QString getString(const QString& key, const QString& defaultValue) const;

    // Changes one of the group's own keys; refused before the group has loaded.
    bool set(const QString& key, const QVariant& value, bool markChanged);
    // Writes one row under any key, without touching the cache.
    bool updateOneSettings(const QString& key, const QVariant& value);
    // Writes many own keys in one transaction and reloads the group; other keys are skipped.
    bool updateListOfSettings(const QHash<QString, QVariant>& values, bool markChanged);
    // Deletes the rows whose key matches the LIKE pattern; the cache keeps its values until a reload.
    bool removeTree(const QString& keyPattern);

    bool loadSettings();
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

    // Runs the work on the connection of the settings write transaction open on this thread, or on
    // a pooled connection of its own outside one; false without running it when that transaction
    // did not begin.
    bool onSettingsConnection(const std::function<bool(SqlConnection&)>& work) const;
    // The operations above on the given connection, for a group's own unit of work (joined by them
    // when the connection is in a transaction).
    virtual bool loadOn(SqlConnection& connection);
    bool setOn(SqlConnection& connection, const QString& key, const QVariant& value, bool markChanged);
    bool updateOneSettingsOn(SqlConnection& connection, const QString& key, const QVariant& value);
    bool removeTreeOn(SqlConnection& connection, const QString& keyPattern);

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
    bool updateListOfSettingsOn(SqlConnection& connection, const QHash<QString, QVariant>& values, bool markChanged);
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
