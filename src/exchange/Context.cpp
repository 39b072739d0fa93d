#include "exchange/Context.h"

#include <QDateTime>

namespace {

// One counter for all session kinds, so that an id never names two sessions.
std::atomic<qint64> lastIssuedId{0};

}  // namespace

Context::Context() : m_id(++lastIssuedId), m_lastAccess(QDateTime::currentMSecsSinceEpoch())
{
}

qint64 sessionIdFromText(const QString& text)
{
    bool numeric = false;
    const qint64 id = text.toLongLong(&numeric, 10);
    return numeric ? id : 0;
}
