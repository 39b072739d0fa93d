/*
 * Compares the current day and time with the stored weekly windows and emits a signal for each
 * task type whose window is open. The background thread drives this through
 * checkIsTimeToStartTasks, which passes the clock to checkAt; that method reloads the list when
 * needed, collects the due types and announces them in a fixed order. The list and the last seen
 * day are shared between the checks and outside calls of updateSchedules, so both work under one
 * mutex.
 */
#include "maintenance/MaintenanceScheduler.h"

#include "core/logging/LogStream.h"
#include "db/ScheduleItemDAO.h"
#include "db/SqlConnection.h"
#include "maintenance/TimerInterval.h"
#include "settings/ArchivingAndStorageSettings.h"

#include <QDate>
#include <QMutexLocker>

namespace {

// Qt numbers the days from 1 for Monday to 7 for Sunday, the schedule from 0: a Wednesday gives 3
// - 1 = 2.
qint16 currentDayOfWeek()
{
    return static_cast<qint16>(QDate::currentDate().dayOfWeek() - 1);
}

// A null time counts as one millisecond before midnight: a window without an end never opens, one
// without a start opens at midnight.
int millisecondsOf(const QTime& time)
{
    return time.isValid() ? time.msecsSinceStartOfDay() : -1;
}

}  // namespace

MaintenanceScheduler::MaintenanceScheduler()
    : m_lastDayOfWeek(currentDayOfWeek()), m_thread(*this, QStringLiteral("MaintenanceScheduler"))
{
    // Queued connections copy signal arguments through the meta-type system, so both types must be
    // registered before the first signal crosses threads.
    qRegisterMetaType<ScheduleItem::TaskType>("ScheduleItem::TaskType");
    qRegisterMetaType<QSet<int>>("QSet<int>");
}

const QVector<ScheduleItem::TaskType>& MaintenanceScheduler::taskTypeEmitOrder()
{
    // A type left out of this list would not be announced even when its window is open.
    static const QVector<ScheduleItem::TaskType> order{ScheduleItem::Upload, ScheduleItem::Remove,
                                                       ScheduleItem::Compression, ScheduleItem::UpdateDatabase};
    return order;
}

MaintenanceScheduler::~MaintenanceScheduler()
{
    // The checks use this object's members, so the thread has to end before they are destroyed.
    stop();
}

void MaintenanceScheduler::start()
{
    const auto check = [this] { checkIsTimeToStartTasks(); };
    // A delay below 1 ms would flood the thread with checks: the default applies instead.
    m_thread.start({check,
                    timerIntervalMs(ArchivingAndStorageSettings::instance()->workerDelay(),
                                    ArchivingAndStorageSettings::defaultWorkerDelayMs, 1),
                    check});
}

void MaintenanceScheduler::stop()
{
    m_thread.stop();
}

void MaintenanceScheduler::updateSchedules()
{
    QMutexLocker lock(&m_mutex);
    m_schedules.clear();
    // The types a failed read could not read count as unscheduled.
    SqlConnection connection;
    const DbResult<ScheduleItemDAO::Items> stored = ScheduleItemDAO::selectStored(connection);
    if (stored)
        m_schedules = *stored;
    else
        logWarn(LogModuleTag::Storage) << "MaintenanceScheduler: Cannot read the schedule: " << stored.error().text();
    const DbResult<QSharedPointer<ScheduleItem>> window = ScheduleItemDAO::selectUpdateDatabaseWindow(connection);
    // A result that is neither a value nor a failure means there is no such window, and nothing is
    // added or logged.
    if (window)
        m_schedules.append(*window);
    else if (window.isFailure())
        logWarn(LogModuleTag::Storage) << "MaintenanceScheduler: Cannot tell whether older index entries remain: "
                                       << window.error().text();
    QSet<int> types;
    for (const QSharedPointer<ScheduleItem>& item : qAsConst(m_schedules))
        types.insert(item->taskType);
    // Emitted with the lock held, also when the set is empty; a directly connected slot runs
    // inside the lock.
    emit sendExistedTaskTypes(types);
}

void MaintenanceScheduler::checkIsTimeToStartTasks()
{
    checkAt(currentDayOfWeek(), QTime::currentTime());
}

void MaintenanceScheduler::checkAt(qint16 dayOfWeek, const QTime& now)
{
    QMutexLocker lock(&m_mutex);
    if (dayOfWeek != m_lastDayOfWeek) {
        m_lastDayOfWeek = dayOfWeek;
        updateSchedules();
    }
    // Without rows every tick rereads the table, so a failed read is retried.
    if (m_schedules.isEmpty())
        updateSchedules();
    // Being a set, it merges overlapping windows of one type into a single announcement.
    QSet<int> due;
    for (const QSharedPointer<ScheduleItem>& item : qAsConst(m_schedules)) {
        if (isDue(*item, dayOfWeek, now))
            due.insert(item->taskType);
    }
    for (ScheduleItem::TaskType type : taskTypeEmitOrder()) {
        if (due.contains(type))
            emit timeToStartTasks(type);
    }
}

// Both bounds belong to the window: from 22:00 (79200000 ms) to 23:00 (82800000 ms), 22:30
// (81000000 ms) is due, and so is 23:00 sharp. A window whose end lies before its start never
// opens, as no moment meets both comparisons.
bool MaintenanceScheduler::isDue(const ScheduleItem& item, qint16 dayOfWeek, const QTime& now)
{
    const int moment = millisecondsOf(now);
    return item.dayOfWeek == dayOfWeek && millisecondsOf(item.startTime) <= moment
        && moment <= millisecondsOf(item.endTime);
}
