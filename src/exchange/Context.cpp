#include "exchange/Context.h"

#include <QDateTime>

namespace {

// Ids follow on from the microseconds since the epoch at the process's start, so that no id of
// this run names a session of an earlier one (whose files or whose peer may still be about) unless
// that run issued more than a million a second. Well below 2^53, the largest integer JSON carries.
qint64 firstIdOfTheRun()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

// One counter for all session kinds, so that an id never names two sessions.
std::atomic<qint64> lastIssuedId{firstIdOfTheRun()};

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
