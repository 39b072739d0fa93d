/*
 * Keeps the open settings write of each thread in a thread-local pointer, so that the outermost
 * object owns the connection and transaction and nested ones forward to it. Values go through
 * write(), commit() announces marked changes once the database has them, and the destructor rolls
 * back and reloads when no commit succeeded.
 */
#include "settings/SettingsWriteTransaction.h"

#include "core/logging/LogStream.h"
#include "settings/BaseSettings.h"
#include "settings/SettingsRegistry.h"

namespace {

thread_local SettingsWriteTransaction* openSettingsWriteTransaction = nullptr;

}  // namespace

SettingsWriteTransaction::SettingsWriteTransaction()
    : m_outer(openSettingsWriteTransaction), m_settingsChangedBefore(settingsChanged())
{
    if (m_outer)
        return;
    // The connection is made first because the transaction runs on it; reverse member order
    // destroys the transaction first.
    m_ownTransaction.emplace(m_ownConnection.emplace());
    openSettingsWriteTransaction = this;
}

SettingsWriteTransaction::~SettingsWriteTransaction()
{
    // Closed before the reload, so the groups' loaders do not join the transaction being rolled
    // back.
    close();
    if (m_outer || m_committed || !begun())
        return;
    const DbStatus rolledBack = m_ownTransaction->rollback();
    if (!rolledBack)
        logError() << "SettingsWriteTransaction: " << rolledBack.error().text();
    reloadAllSettings(m_settingsChangedBefore);
}

bool SettingsWriteTransaction::begun() const
{
    return m_outer ? m_outer->begun() : static_cast<bool>(m_ownTransaction->begun());
}

SqlConnection& SettingsWriteTransaction::connection()
{
    return m_outer ? m_outer->connection() : *m_ownConnection;
}

void SettingsWriteTransaction::close()
{
    if (openSettingsWriteTransaction == this)
        openSettingsWriteTransaction = nullptr;
}

bool SettingsWriteTransaction::write(BaseSettings& group, const QHash<QString, QVariant>& values)
{
    // The groups join the thread's open transaction: a write through one of another thread would miss it.
    const SettingsWriteTransaction* owner = m_outer ? m_outer : this;
    return begun() && openSettingsWriteTransaction == owner && group.updateListOfSettings(values, true);
}

bool SettingsWriteTransaction::commit()
{
    if (m_outer)
        return begun();
    m_committed = begun() && m_ownTransaction->commit();
    if (!m_committed)
        return false;
    // Closed before announcing, so reloads on this thread no longer join the finished transaction.
    close();
    if (m_changeMarked)
        markSettingsChanged();
    return true;
}

SettingsWriteTransaction* SettingsWriteTransaction::openOnThisThread()
{
    return openSettingsWriteTransaction;
}

void SettingsWriteTransaction::markChanged()
{
    if (openSettingsWriteTransaction) {
        openSettingsWriteTransaction->m_changeMarked = true;
        return;
    }
    markSettingsChanged();
}
