#include "settings/SettingsWriteTransaction.h"

#include "db/SqlConnection.h"
#include "settings/SettingsRegistry.h"

SettingsWriteTransaction::SettingsWriteTransaction()
    : m_connection(QSharedPointer<SqlConnection>::create()), m_settingsChangedBefore(settingsChanged())
{
    m_begun = m_connection->isOpen() && m_connection->transaction();
}

SettingsWriteTransaction::~SettingsWriteTransaction()
{
    if (m_committed || !m_begun)
        return;
    if (m_connection->inTransaction())
        m_connection->rollback();
    reloadAllSettings(m_settingsChangedBefore);
}

bool SettingsWriteTransaction::commit()
{
    m_committed = m_begun && m_connection->commit();
    return m_committed;
}
