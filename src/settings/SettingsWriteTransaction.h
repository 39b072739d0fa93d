#pragma once

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

class BaseSettings;
class SqlConnection;

// One database transaction for a change of many settings through the groups. The groups update
// their caches as they write, before the commit; so when the transaction ends without a commit it
// is rolled back and every group reloads what the database kept, and the settings-changed state
// goes back to what it was. The groups are never deleted: other threads may be reading them.
//
// A change that a group marks while writing on the transaction's connection is announced
// (markSettingsChanged, and with it ServerState::updateServerState) only after the commit, so
// running parts never reload values that a rollback takes back.
class SettingsWriteTransaction {
public:
    SettingsWriteTransaction();
    ~SettingsWriteTransaction();
    SettingsWriteTransaction(const SettingsWriteTransaction&) = delete;
    SettingsWriteTransaction& operator=(const SettingsWriteTransaction&) = delete;

    // Whether the connection is open and the transaction began.
    bool begun() const { return m_begun; }
    const QSharedPointer<SqlConnection>& connection() const { return m_connection; }
    // Writes the values of the group's own keys in the transaction (changes marked); false when the
    // transaction did not begin or the write failed.
    bool write(BaseSettings& group, const QHash<QString, QVariant>& values);
    bool commit();

    // Marks the settings as changed: at once, or, when the connection belongs to an open settings
    // write transaction, after that transaction commits.
    static void markChangedOn(const SqlConnection* connection);

private:
    QSharedPointer<SqlConnection> m_connection;
    bool m_settingsChangedBefore;
    bool m_begun = false;
    bool m_committed = false;
    bool m_changeMarked = false;
};
