#pragma once

#include <QObject>
#include <QTimer>

class ProcessEventsThread;

// Delivers the stored events: a delivery pass on its own thread whenever the check timer fires and
// none is running (a running pass is asked to reload instead), and an hourly removal of old sent
// events. Lives on the main thread; its end waits for a running pass.
class EventManager : public QObject {
    Q_OBJECT
public:
    static constexpr int outdatedEventsIntervalMs = 3600000;

    // Reads the check interval and the number of attempts from the events settings.
    EventManager();
    ~EventManager() override;

    // Starts a pass (or asks the running one to reload) and (re)starts the check timer.
    void processEvents();
    QTimer& outdatedEventsTimer() { return m_outdatedEventsTimer; }

public slots:
    static void removeOutdatedEventsAsync();
    void onCheckTimer();

private:
    int m_checkIntervalMs;
    QTimer m_checkTimer;
    QTimer m_outdatedEventsTimer;
    ProcessEventsThread* m_thread;
};
