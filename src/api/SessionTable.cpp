#include "api/SessionTable.h"

#include "core/ConstantTimeEquals.h"
#include "core/logging/LogStream.h"

void SessionTable::addSession(const QString& address, const QString& sid, int lifetimeSeconds)
{
    QMutexLocker lock(&m_mutex);
    m_sessions.insert(address, AdminSession{sid, m_clock().addSecs(lifetimeSeconds)});
}

bool SessionTable::checkSession(const QString& address, const QString& sid, int lifetimeSeconds)
{
    QMutexLocker lock(&m_mutex);
    const auto session = m_sessions.find(address);
    if (session == m_sessions.end()) {
        logDebug(LogModuleTag::Http) << "checkSession: there no session for ip " << address;
        return false;
    }
    const QDateTime now = m_clock();
    if (session->expiresAt <= now) {
        logDebug(LogModuleTag::Http) << "checkSession: session timeout for ip " << address;
        return false;
    }
    if (!constantTimeEquals(session->sid.toUtf8(), sid.toUtf8())) {
        logDebug(LogModuleTag::Http) << "checkSession: wrong sid for ip " << address;
        return false;
    }
    session->expiresAt = now.addSecs(lifetimeSeconds);
    return true;
}

void SessionTable::endSessionsExcept(const QString& address)
{
    QMutexLocker lock(&m_mutex);
    for (auto session = m_sessions.begin(); session != m_sessions.end();)
        session = session.key() == address ? std::next(session) : m_sessions.erase(session);
}
