#pragma once

#include <QThread>

// Retries, every "storage/garbage_collector_start_frequency" hours, the deletions recorded in the
// unremoved paths; the pass at program start is run by the application.
class GarbageCollectorThread : public QThread {
protected:
    void run() override;
};

// One pass over the unremoved paths: a row goes when its path is gone or could now be removed.
// An empty folder is removed with the parents it leaves empty, but never a storage root, the
// temporary folder or a folder above them.
void collectGarbage();
