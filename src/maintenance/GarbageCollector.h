#pragma once

#include "core/BackgroundThread.h"

#include <QObject>

// Retries, every "storage/garbage_collector_start_frequency" hours and on a thread of its own, the
// deletions recorded in the unremoved paths; the pass at program start is run by the application.
class GarbageCollector : public QObject {
public:
    GarbageCollector();
    ~GarbageCollector() override;

    void start();
    // Waits for a pass in progress.
    void stop();

private:
    BackgroundThread m_thread;
};

// One pass over the unremoved paths: a row goes when its path is gone or could now be removed.
// An empty folder is removed with the parents it leaves empty, but never a storage root, the
// temporary folder or a folder above them.
void collectGarbage();
