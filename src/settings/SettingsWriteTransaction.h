#pragma once

#include "db/SqlConnection.h"
#include "db/SqlTransaction.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <optional>

class BaseSettings;

// One database transaction for a change of many settings through the groups. While it lives it is
// the open settings write of the thread that made it: the groups' setters and loaders called on that
// thread inside its scope take no connection and simply join it; outside such a scope each call is a
// unit of its own. A transaction made inside the scope of another joins that one, like SqlTransaction:
// its commit and its end leave the outcome to the outer one (and two connections of one thread never
// wait for each other's rows).
//
// The groups update their caches as they write, before the commit; so when the transaction ends
// without a commit it is rolled back and every group reloads what the database kept, and the
// settings-changed state goes back to what it was. The groups are never deleted: other threads may
// be reading them.
//
// A change that a group marks while writing in the transaction is announced (markSettingsChanged,
// and with it updateServerState of the attached server state) only after the commit, so running
// parts never reload values that a rollback takes back.
class SettingsWriteTransaction {
public:
    SettingsWriteTransaction();
    ~SettingsWriteTransaction();
    SettingsWriteTransaction(const SettingsWriteTransaction&) = delete;
    SettingsWriteTransaction& operator=(const SettingsWriteTransaction&) = delete;

    // Whether the connection is open and the transaction (or the one it joined) began.
    bool begun() const;
    // For writes of other data that stand or fall with the settings written in the transaction.
    SqlConnection& connection();
    // Writes the values of the group's own keys in the transaction (changes marked); false when the
    // transaction did not begin or the write failed.
    bool write(BaseSettings& group, const QHash<QString, QVariant>& values);
    // Commits and announces the marked changes; a joined transaction leaves both to the one it joined.
    bool commit();

    // The settings write transaction open on the calling thread, null outside the scope of one.
    static SettingsWriteTransaction* openOnThisThread();
    // Marks the settings as changed: at once, or, inside the scope of a settings write transaction
    // on this thread, after that transaction commits.
    static void markChanged();

private:
    // Ends being the thread's open settings write.
    void close();

    // The transaction this one joined; null when it owns its connection and transaction.
    SettingsWriteTransaction* const m_outer;
    std::optional<SqlConnection> m_ownConnection;
    std::optional<SqlTransaction> m_ownTransaction;
    bool m_settingsChangedBefore;
    bool m_committed = false;
    bool m_changeMarked = false;
};
