/*
 * Runs the tick on a thread that sleeps on a condition variable, so that destruction can wake it
 * early.
 */
#include "exchange/ExpiryTicker.h"

#include "core/logging/LogStream.h"

#include <chrono>
#include <exception>

ExpiryTicker::ExpiryTicker(int intervalMs, std::function<void()> tick)
    : m_intervalMs(intervalMs), m_tick(std::move(tick)), m_thread([this] { run(); })
{
}

ExpiryTicker::~ExpiryTicker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ExpiryTicker::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // False means the interval passed without a stop. The lock is released during the tick, so the
    // destructor can set the flag meanwhile, but its join still waits for that tick to return.
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(m_intervalMs), [this] { return m_stopping; })) {
        lock.unlock();
        try {
            m_tick();
        } catch (const std::exception& error) {
            logError(LogModuleTag::Http) << "Session expiry failed: " << error.what();
        } catch (...) {
            logError(LogModuleTag::Http) << "Session expiry failed";
        }
        lock.lock();
    }
}
