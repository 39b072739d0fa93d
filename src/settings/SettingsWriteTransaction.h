#pragma once

#include <QSharedPointer>

class SqlConnection;

// One database transaction for a change of many settings through the groups. The groups update
// their caches as they write, before the commit; so when the transaction ends without a commit it
// is rolled back and every group reloads what the database kept, and the settings-changed state
// goes back to what it was. The groups are never deleted: other threads may be reading them.
class SettingsWriteTransaction {
public:
    SettingsWriteTransaction();
    ~SettingsWriteTransaction();
    SettingsWriteTransaction(const SettingsWriteTransaction&) = delete;
    SettingsWriteTransaction& operator=(const SettingsWriteTransaction&) = delete;

    // Whether the connection is open and the transaction began.
    bool begun() const { return m_begun; }
    const QSharedPointer<SqlConnection>& connection() const { return m_connection; }
    bool commit();

private:
    QSharedPointer<SqlConnection> m_connection;
    bool m_settingsChangedBefore;
    bool m_begun = false;
    bool m_committed = false;
};
