#pragma once

#include <QTime>

// One weekly window of the maintenance schedule (TASKS_SCHEDULE): a task type may run on the day
// from the start to the end time, both included. A window whose start lies after its end contains
// no moment.
struct ScheduleItem {
    enum TaskType : qint8 { None = -1, Upload = 0, Compression = 1, Remove = 2, UpdateDatabase = 3 };

    int id = -1;  // -1 for a window not stored
    TaskType taskType = None;
    qint16 dayOfWeek = 0;  // 0 Monday ... 6 Sunday
    QTime startTime;
    QTime endTime;
};
