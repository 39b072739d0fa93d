#pragma once

#include "core/BackgroundThread.h"
#include "db/ScheduleItem.h"

#include <QMetaType>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QSharedPointer>
#include <QTime>
#include <QVector>

Q_DECLARE_METATYPE(ScheduleItem::TaskType)

// Announces the maintenance task types whose weekly window (TASKS_SCHEDULE) is open, on every
// tick of "workers/delay" milliseconds, and tells the server state which types have windows at
// all. It keeps no memory of what it announced: the worker's running flags absorb repeats.
// Between start and stop the checks run on a thread of its own.
class MaintenanceScheduler : public QObject {
    Q_OBJECT
public:
    MaintenanceScheduler();
    ~MaintenanceScheduler() override;

    // A check at once, then one every "workers/delay" milliseconds.
    void start();
    // Waits for a check in progress.
    void stop();

    // The order in which the due types of one check are announced.
    static const QVector<ScheduleItem::TaskType>& taskTypeEmitOrder();

    // One check on the given day (0 Monday ... 6 Sunday) at the given time of day: a changed day or
    // an empty list reloads the schedule first. Each due type is announced once.
    void checkAt(qint16 dayOfWeek, const QTime& now);

signals:
    void timeToStartTasks(ScheduleItem::TaskType type);
    void sendExistedTaskTypes(QSet<int> types);

public slots:
    // Rereads the schedule and sends the set of task types it holds.
    void updateSchedules();
    // One check now.
    void checkIsTimeToStartTasks();

private:
    static bool isDue(const ScheduleItem& item, qint16 dayOfWeek, const QTime& now);

    qint16 m_lastDayOfWeek;
    QVector<QSharedPointer<ScheduleItem>> m_schedules;
    // Recursive: a check reloads the list while it holds the lock.
    QRecursiveMutex m_mutex;
    BackgroundThread m_thread;
};
