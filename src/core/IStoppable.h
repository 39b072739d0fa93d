#pragma once

#include <QThread>

// A thread that can be asked to stop: its owner emits stopRequested and waits for it to end.
class IStoppable : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

signals:
    void stopRequested();
};
