#pragma once

#include "core/ThrottledCount.h"

#include <QSemaphore>
#include <QString>
#include <QThread>

class QSocketNotifier;
class QTimer;

// Serves the single-instance socket from a thread of its own while the primary instance runs.
// Connections of later instances are accepted and closed at once; nothing is read or answered.
// An accept that fails (no descriptor left) leaves the socket listening and is tried again a
// tenth of a second later: the socket must not vanish, or a later instance would take itself for
// the only one. Deleting it quits the thread's event loop, which closes the listener, and waits
// for the thread to end.
class LocalServer : public QThread {
    Q_OBJECT
public:
    LocalServer(const QString& key, QObject* parent);
    ~LocalServer() override;

    // Starts the thread and waits until it listens or has given up; true when it listens.
    bool startListening();

protected:
    void run() override;

private:
    void acceptAndClose(int listening, QSocketNotifier& notifier, QTimer& pause);

    QString m_key;
    QSemaphore m_decided;
    bool m_listening = false;
    ThrottledCount m_acceptFailed;
};
