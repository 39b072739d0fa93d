/*
 * Hands out database connections up to a configured limit, queues requests that find no room, and
 * repairs idle connections after the server was lost. A request goes through acquire, waits for
 * its turn if need be, and gets an idle connection or a new one; release puts it back or closes it
 * and wakes those waiting. The queue, the idle list and the counters are guarded by m_mutex: the
 * public calls lock it, and the helpers they use rely on it being held and don't lock it again.
 * Every successful acquire needs one release with the same kind of use, or the counts drift.
 */
#include "db/DatabaseConnectionPool.h"

#include "core/logging/LogStream.h"
#include "db/DatabaseConfiguration.h"
#include "db/DatabaseSettings.h"
#include "db/PreparedStatements.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace {

const QString poolPrefix = QStringLiteral("DatabaseConnectionPool: ");

bool isOpenAndValid(const QSqlDatabase& connection)
{
    return connection.isValid() && connection.isOpen();
}

// Streamed searches may hold three quarters of the connections, and at least one.
int streamingShare(int limit)
{
    // The division rounds down: a limit of 10 gives 7 streamed searches, a limit of 2 gives 1. A
    // limit of 1 would give 0, and the lower bound keeps streaming possible.
    return std::max(1, limit * 3 / 4);
}

// The list is taken by value, so sorting leaves the caller's order alone. Names sort as text: "10"
// comes before "2".
QString sortedJoined(QStringList names)
{
    std::sort(names.begin(), names.end());
    return names.join(QStringLiteral(", "));
}

}  // namespace

DatabaseConnectionPool* DatabaseConnectionPool::instance()
{
    static QMutex instanceMutex;
    static DatabaseConnectionPool* pool = nullptr;
    // The lock makes sure that two threads calling for the first time don't create two pools.
    QMutexLocker lock(&instanceMutex);
    if (!pool)
        pool = new DatabaseConnectionPool();
    return pool;
}

// Decides whether an error means that the session is gone, as opposed to a statement that merely
// failed. A true result makes the pool reopen its idle connections, so a plain statement error
// must not count.
bool DatabaseConnectionPool::isLostConnectionError(const QString& driverName, const QSqlError& error)
{
    if (error.type() == QSqlError::NoError)
        return false;
    const QString code = error.nativeErrorCode();
    // For MySQL these two client codes alone decide; the error's type and text are not looked at.
    if (driverName == QLatin1String("QMYSQL"))
        return code == QLatin1String("2006") || code == QLatin1String("2013");
    if (error.type() == QSqlError::ConnectionError)
        return true;
    // PostgreSQL: connection exceptions (class 08) and server shut-downs (57P01..57P03). When the
    // socket is already gone the client reports the loss itself, without a SQLSTATE.
    if (code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01") || code == QLatin1String("57P02")
        || code == QLatin1String("57P03"))
        return true;
    // The wording counts only when there is no code, so a statement error that happens to quote
    // such words is not taken for a lost connection.
    const QString text = error.databaseText();
    return code.isEmpty()
        && (text.contains(QLatin1String("server closed the connection"))
            || text.contains(QLatin1String("no connection to the server"))
            || text.contains(QLatin1String("terminating connection")));
}

// Returns an empty handle when the settings are not valid, when no turn came within the wait, or
// when connecting failed, so callers must check it before use.
QSqlDatabase DatabaseConnectionPool::acquire(ConnectionUse use)
{
    QMutexLocker lock(&m_mutex);
    const DatabaseSettings* settings = DatabaseSettings::instance();
    if (!settings->valid())
        return QSqlDatabase();
    const int limit = settings->maxConnections();
    if (!waitForTurn(use, limit, settings->connectionWait())) {
        const char* const reason = use == ConnectionUse::Streaming
            ? "Streamed searches hold their whole share of the connections"
            : "The application reached max limit for open connections";
        // The refused request uses up a number as well, so connection names can have gaps.
        logError(LogModuleTag::Storage) << poolPrefix << "Cannot create new connection #" << ++m_lastConnectionNumber
                                        << " to database. " << reason << "; none came free within "
                                        << settings->connectionWait().count() << " ms";
        return QSqlDatabase();
    }
    // A new connection is opened only when none is idle; waitForTurn has already made sure that
    // the limit allows it.
    QSqlDatabase connection
        = m_idleConnections.isEmpty() ? createAndOpen(QString::number(++m_lastConnectionNumber)) : takeIdle();
    // A failed open is not counted, which matches release: it lowers the count only for a handle
    // that has a name.
    if (use == ConnectionUse::Streaming && connection.isValid())
        ++m_streamingCount;
    return connection;
}

bool DatabaseConnectionPool::waitForTurn(ConnectionUse use, int limit, std::chrono::milliseconds wait)
{
    // Finding room is not enough while others are queued: a newcomer has to line up, or it could
    // overtake them.
    if (m_waiters.empty() && hasRoomFor(use, limit))
        return true;
    // The deadline is fixed once, so repeated wake-ups don't extend the total wait.
    const QDeadlineTimer deadline(wait);
    // The position is kept while other threads add and remove entries, so the queue's type must
    // keep iterators valid through that.
    const WaitQueue::const_iterator waiter = m_waiters.insert(m_waiters.cend(), use);
    bool turn = isTurnOf(waiter, limit);
    if (!turn)
        logTrace(LogModuleTag::Storage) << poolPrefix << "All connections are in use; waiting for one to come free";
    while (!turn && !deadline.hasExpired()) {
        // The mutex is released while the thread sleeps and taken again before the call returns,
        // so the counters may have changed and the turn is worked out afresh. This also happens
        // after a timeout, so a connection freed at the last moment is still used.
        m_roomChanged.wait(&m_mutex, deadline);
        turn = isTurnOf(waiter, limit);
    }
    // The entry goes in either case, since one left behind could block later requests for good.
    // Woken threads can't look at the counters until acquire has taken its connection and let go
    // of the mutex.
    m_waiters.erase(waiter);
    // Those queued behind may have their turn now, whether this request got a connection or gave up.
    if (!m_waiters.empty())
        m_roomChanged.wakeAll();
    return turn;
}

// First come, first served; a request that has no room of its kind lets those behind it pass, so
// that statements never queue behind a streamed search waiting for its share.
bool DatabaseConnectionPool::isTurnOf(WaitQueue::const_iterator waiter, int limit) const
{
    // With a limit of 4, three streamed searches running and three connections open, a queued
    // streamed search has no room because its share of 3 is used up. A statement request behind it
    // passes and opens the fourth connection.
    for (auto ahead = m_waiters.cbegin(); ahead != waiter; ++ahead) {
        if (hasRoomFor(*ahead, limit))
            return false;
    }
    return hasRoomFor(*waiter, limit);
}

bool DatabaseConnectionPool::hasRoomFor(ConnectionUse use, int limit) const
{
    // Idle connections are part of the open count, so one can be reused even when the limit is
    // reached: 4 open of 4 with 1 idle still has room.
    const bool connectionFree = !m_idleConnections.isEmpty() || m_openConnectionCount < limit;
    return connectionFree && (use != ConnectionUse::Streaming || m_streamingCount < streamingShare(limit));
}

// Needs a non-empty idle list, which acquire checks.
QSqlDatabase DatabaseConnectionPool::takeIdle()
{
    const QSqlDatabase& first = m_idleConnections.first();
    // Only the first connection is examined. The flag covers the case where a session was lost but
    // its handle still reports itself open.
    if (isOpenAndValid(first) && !m_reconnectNeeded)
        return takeFirstIdle();

    logWarn(LogModuleTag::Storage) << poolPrefix << "Connection #" << first.connectionName()
                                   << " unable to connect to the database. Trying to reconnect";
    logConnections();
    // Reopening keeps the idle connections and their names; only if that fails are they all thrown
    // away and replaced by a single new one.
    if (!softReconnect()) {
        logDebug(LogModuleTag::Storage) << poolPrefix << "Soft reconnect failed. Trying hard reconnecting";
        if (!hardReconnect()) {
            logError(LogModuleTag::Storage)
                << poolPrefix << "Can't reconnect to the database. Please check the connections";
            logConnections();
            return QSqlDatabase();
        }
    }
    // Reached only after success. A failed attempt leaves the flag set, so the next idle
    // connection taken triggers another reconnect.
    m_reconnectNeeded = false;
    logInfo(LogModuleTag::Storage) << poolPrefix << "Successfully reconnected to the database";
    logConnections();
    return m_idleConnections.takeFirst();
}

QSqlDatabase DatabaseConnectionPool::takeFirstIdle()
{
    QSqlDatabase connection = m_idleConnections.takeFirst();
    logTrace(LogModuleTag::Storage) << poolPrefix << "Connection #" << connection.connectionName()
                                    << " get from the queue";
    return connection;
}

// Once an open connection is back in the queue, the caller's handle still refers to it and must
// not be used any more. A connection that is closed or invalid is removed instead, and the handle
// is reset.
void DatabaseConnectionPool::release(QSqlDatabase& connection, const QSqlError& lastError, ConnectionUse use)
{
    QMutexLocker lock(&m_mutex);
    // Read before anything is closed, because closing resets the handle and the name is still
    // needed for the count at the end.
    const QString name = connection.connectionName();
    // A request refused at the limit held no connection: its error says nothing about the server.
    if (!name.isEmpty()) {
        // One lost session suggests that the idle ones are gone too, so the flag makes the next
        // takeIdle reopen them all.
        if (isLostConnectionError(DatabaseSettings::instance()->driverName(), lastError))
            m_reconnectNeeded = true;
        if (use == ConnectionUse::Streaming)
            --m_streamingCount;
        // Everyone is woken because the kind of use and the place in the queue decide who may go
        // on. They can't proceed before this function ends and unlocks the mutex, by which time
        // the connection is queued or uncounted.
        m_roomChanged.wakeAll();
    }

    if (isOpenAndValid(connection)) {
        logTrace(LogModuleTag::Storage) << poolPrefix << "Connection #" << connection.connectionName()
                                        << " returned in the queue";
        // Handed out again first: the connection used last has the database session most likely
        // still warm, which spares the database server CPU on every statement of a busy caller.
        m_idleConnections.prepend(connection);
        return;
    }

    LogStream line(LogLevel::Trace, -1, LogModuleTag::Storage);
    line << poolPrefix << "Closing invalid connection";
    if (!name.isEmpty())
        line << QStringLiteral(" #%1. Last error: %2").arg(name, connection.lastError().databaseText());
    closeAndRemoveConnection(connection);
    if (!name.isEmpty())
        --m_openConnectionCount;
}

// The set belongs to the connection's name and is created on first request, so later holders of
// the same connection find the statements prepared before. A closed or invalid connection gets a
// null pointer.
std::shared_ptr<PreparedStatements> DatabaseConnectionPool::statementsOf(const QSqlDatabase& connection)
{
    if (!isOpenAndValid(connection))
        return nullptr;
    QMutexLocker lock(&m_mutex);
    std::shared_ptr<PreparedStatements>& statements = m_statements[connection.connectionName()];
    if (!statements)
        statements = std::make_shared<PreparedStatements>();
    return statements;
}

// Before the connection closes: a statement must not outlive the session it was prepared in.
void DatabaseConnectionPool::dropStatements(const QSqlDatabase& connection)
{
    const auto found = m_statements.find(connection.connectionName());
    if (found == m_statements.end())
        return;
    (*found)->clear();
    // The set is cleared before this because a caller may share it; erasing the entry alone would
    // drop just the pool's reference.
    m_statements.erase(found);
}

int DatabaseConnectionPool::waitingRequests()
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_waiters.size());
}

void DatabaseConnectionPool::closeAll()
{
    QMutexLocker lock(&m_mutex);
    // Only idle connections are closed here; those handed out stay open with their holders.
    for (QSqlDatabase& connection : m_idleConnections)
        closeAndRemoveConnection(connection);
    m_idleConnections.clear();
    // Names are given again from 1: a connection still held keeps its statements to itself.
    m_statements.clear();
    m_reconnectNeeded = false;
    m_lastConnectionNumber = 0;
    m_openConnectionCount = 0;
    m_streamingCount = 0;
    m_roomChanged.wakeAll();
}

QSqlDatabase DatabaseConnectionPool::createAndOpen(const QString& name)
{
    QSqlDatabase connection = DatabaseConfiguration::createConnection(name);
    // Counted before the attempt and taken back if it fails, so the count ends up raised only for
    // a connection that opened.
    ++m_openConnectionCount;
    QSqlDatabase opened = openConnection(connection);
    if (!opened.isValid())
        --m_openConnectionCount;
    return opened;
}

QSqlDatabase DatabaseConnectionPool::openConnection(QSqlDatabase& connection)
{
    const QString name = connection.connectionName();
    if (!connection.isValid()) {
        // The error text is fetched first, since closing replaces the handle that holds it.
        const QString error = connection.lastError().databaseText();
        closeAndRemoveConnection(connection);
        logError(LogModuleTag::Storage) << poolPrefix << "Database driver initialization failure for connection #"
                                        << name << ". Last error: " << error;
        return QSqlDatabase();
    }
    logTrace(LogModuleTag::Storage) << poolPrefix << "Establishing database connection #" << name;
    // A connection whose session set-up fails is treated like one that did not open, so none is
    // handed out with the server's default settings.
    if (!connection.open() || !DatabaseConfiguration::prepareSession(connection)) {
        const QString error = connection.lastError().databaseText();
        closeAndRemoveConnection(connection);
        logError(LogModuleTag::Storage) << poolPrefix << "Unable to connect to the database. Last error: " << error;
        return QSqlDatabase();
    }
    return connection;
}

// Stops at the first failure, with earlier connections reopened and later ones untouched;
// hardReconnect then discards them all.
bool DatabaseConnectionPool::softReconnect()
{
    for (QSqlDatabase& connection : m_idleConnections) {
        dropStatements(connection);
        connection.close();
        if (connection.open() && DatabaseConfiguration::prepareSession(connection))
            continue;
        const QSqlError error = connection.lastError();
        logError(LogModuleTag::Storage) << poolPrefix
                                        << "Cannot connect to the database. Check connection with database";
        logError(LogModuleTag::Storage) << poolPrefix << "Last error from database: " << error.databaseText();
        logError(LogModuleTag::Storage) << poolPrefix << "Last error from driver: " << error.driverText();
        return false;
    }
    return true;
}

bool DatabaseConnectionPool::hardReconnect()
{
    // Connections in use remain counted. With 5 open and 3 idle the count falls to 2, and the
    // replacement raises it to 3.
    m_openConnectionCount -= m_idleConnections.size();
    for (QSqlDatabase& connection : m_idleConnections)
        closeAndRemoveConnection(connection);
    m_idleConnections.clear();

    QSqlDatabase connection = createAndOpen(QString::number(++m_lastConnectionNumber));
    if (!isOpenAndValid(connection))
        return false;
    m_idleConnections.append(connection);
    return true;
}

void DatabaseConnectionPool::closeAndRemoveConnection(QSqlDatabase& connection)
{
    const QString name = connection.connectionName();
    dropStatements(connection);
    connection.close();
    // Qt expects no handle to refer to a connection when it is removed, so this one is emptied
    // first and the name was saved above.
    connection = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

void DatabaseConnectionPool::logConnections() const
{
    QStringList idleNames;
    for (const QSqlDatabase& connection : m_idleConnections)
        idleNames << connection.connectionName();
    // Qt lists every connection registered in the process, including those handed out and any made
    // outside the pool, so this number can differ from the pool's own.
    const QStringList registered = QSqlDatabase::connectionNames();
    logTrace(LogModuleTag::Storage) << poolPrefix << "Opened connections in global pool: " << sortedJoined(registered);
    logTrace(LogModuleTag::Storage) << poolPrefix << "Opened connections in pool: " << sortedJoined(idleNames);
    logTrace(LogModuleTag::Storage) << poolPrefix << "The number of connections in the pool (" << m_openConnectionCount
                                    << ") and the number of connections in the global pool (" << registered.size()
                                    << ")";
}
