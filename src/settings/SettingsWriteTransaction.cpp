#include "settings/SettingsWriteTransaction.h"

#include "db/SqlConnection.h"
#include "settings/BaseSettings.h"
#include "settings/SettingsRegistry.h"

#include <QMutex>

namespace {

// The open transactions by their connection, for the groups that write on one of them.
QMutex openTransactionsMutex;
QHash<const SqlConnection*, SettingsWriteTransaction*>& openTransactions()
{
    static QHash<const SqlConnection*, SettingsWriteTransaction*> transactions;
    return transactions;
}

}  // namespace

SettingsWriteTransaction::SettingsWriteTransaction()
    : m_connection(QSharedPointer<SqlConnection>::create()), m_settingsChangedBefore(settingsChanged())
{
    m_begun = m_connection->isOpen() && m_connection->transaction();
    if (!m_begun)
        return;
    QMutexLocker lock(&openTransactionsMutex);
    openTransactions().insert(m_connection.data(), this);
}

SettingsWriteTransaction::~SettingsWriteTransaction()
{
    {
        QMutexLocker lock(&openTransactionsMutex);
        openTransactions().remove(m_connection.data());
    }
    if (m_committed || !m_begun)
        return;
    if (m_connection->inTransaction())
        m_connection->rollback();
    reloadAllSettings(m_settingsChangedBefore);
}

bool SettingsWriteTransaction::write(BaseSettings& group, const QHash<QString, QVariant>& values)
{
    return m_begun && group.updateListOfSettings(values, m_connection, true);
}

bool SettingsWriteTransaction::commit()
{
    m_committed = m_begun && m_connection->commit();
    if (!m_committed)
        return false;
    {
        QMutexLocker lock(&openTransactionsMutex);
        openTransactions().remove(m_connection.data());
    }
    if (m_changeMarked)
        markSettingsChanged();
    return true;
}

void SettingsWriteTransaction::markChangedOn(const SqlConnection* connection)
{
    {
        QMutexLocker lock(&openTransactionsMutex);
        SettingsWriteTransaction* transaction = openTransactions().value(connection);
        if (transaction) {
            transaction->m_changeMarked = true;
            return;
        }
    }
    markSettingsChanged();
}
