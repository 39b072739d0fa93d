#pragma once

#include <QSemaphore>
#include <QString>
#include <QThread>

// Serves the single-instance socket from a thread of its own while the primary instance runs.
// Connections of later instances are accepted and closed; nothing is read or answered. Deleting
// it quits the thread's event loop, which closes the listener, and waits for the thread to end.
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
    QString m_key;
    QSemaphore m_decided;
    bool m_listening = false;
};
