/*
 * Process-wide state whose accessors copy values under a lock; the one object is never deleted, so
 * code running at exit can still use it.
 */
#include "core/ServerState.h"

ServerState* ServerState::instance()
{
    static ServerState* const state = new ServerState();
    return state;
}

int ServerState::taskTypeFlags() const
{
    QReadLocker lock(&m_taskTypesLock);
    return m_taskTypeFlags;
}

QString ServerState::dicomWebAddress() const
{
    QMutexLocker lock(&m_addressMutex);
    return m_dicomWebAddress;
}

void ServerState::setDicomWebAddress(const QString& address)
{
    QMutexLocker lock(&m_addressMutex);
    m_dicomWebAddress = address;
}
