#pragma once

#include "ThreadStalls.h"

#include <QThread>

class QTimer;

// A thread of the test's own beside the hosts, which nothing of the server's holds up: at each
// send interval of theirs it reads the status queue of a client no host serves, through the pool as
// a host reads its own, so that it adds no more load than one more host. What held it up, seen as
// a host's thread is, is what the machine, the database server and the pool held up meanwhile. On
// a connection of its own it would skip the pool's queue, where the dozens of hosts of a play wait
// their turn on a busy machine, and their waits there would look like their own.
class Bystander {
public:
    explicit Bystander(int readIntervalMs);
    ~Bystander();
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;

    const ThreadStalls& stalls() const { return *m_stalls; }

private:
    // On the bystander's thread, where its timer lives.
    void readQueue();

    QThread m_thread;
    ThreadStalls* m_stalls = nullptr;
    QTimer* m_timer = nullptr;
};
