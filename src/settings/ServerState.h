#pragma once

#include <QObject>
#include <QReadWriteLock>
#include <QSet>

#include <atomic>

// What running parts learn about configuration changes: the signal that makes the store pipeline
// and the maintenance schedules reload, the maintenance task types that are scheduled and switched
// on, and whether a restart is due. One per server, owned by its services; the settings registry
// publishes settings changes to the one attached to it.
class ServerState : public QObject {
    Q_OBJECT
public:
    // One bit per maintenance task type (upload 0, compression 1, remove 2, update database 3).
    enum TaskTypeFlags { Upload = 1, Compression = 2, Autoremove = 4, UpdateDatabase = 8 };

    int taskTypeFlags() const;
    bool needRestart() const { return m_needRestart.load(); }
    void setNeedRestart(bool value) { m_needRestart.store(value); }

signals:
    void updateServerState();

public slots:
    // Recomputes the task-type flags from the maintenance task types that have at least one
    // schedule entry: upload while the regional archive is enabled, compression while a level is
    // set, autoremove while days to keep are set, update database always.
    void currentExistedTaskTypes(const QSet<int>& types);

private:
    static int flagOf(int taskType);

    mutable QReadWriteLock m_taskTypesLock;
    int m_taskTypeFlags = 0;
    std::atomic<bool> m_needRestart{false};
};

// Whether e-mail can be sent: SMTP host, port, login and password are all set.
bool isSmtpConfigured();
