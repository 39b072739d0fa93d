#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Dicom {

// A few threads for a TLS port's poller that do the computing of its connections' handshakes, so
// that handshakes made at once use every core while the poller goes on watching. Plain threads:
// unlike the port's task threads, they take no descriptor. Thread-safe.
class HandshakeWorkers {
public:
    explicit HandshakeWorkers(unsigned threads);
    // Runs what is still queued, then ends the threads.
    ~HandshakeWorkers();
    HandshakeWorkers(const HandshakeWorkers&) = delete;
    HandshakeWorkers& operator=(const HandshakeWorkers&) = delete;

    // Jobs must not block: each takes in what a connection's peer sent.
    void run(std::function<void()> job);

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<std::function<void()>> m_jobs;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};

}
