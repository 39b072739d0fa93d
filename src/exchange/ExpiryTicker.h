#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Calls a function about once per interval on a thread of its own, which needs no event loop and
// is not held up by any request, until the ticker is destroyed.
class ExpiryTicker {
public:
    ExpiryTicker(int intervalMs, std::function<void()> tick);
    ~ExpiryTicker();
    ExpiryTicker(const ExpiryTicker&) = delete;
    ExpiryTicker& operator=(const ExpiryTicker&) = delete;

private:
    void run();

    const int m_intervalMs;
    const std::function<void()> m_tick;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};
