/*
 * Runs queued jobs on a fixed set of threads: run appends a job under the mutex and wakes one
 * thread, and work takes jobs from the front.
 */
#include "dimse/transport/HandshakeWorkers.h"

#include <algorithm>
#include <utility>

namespace Dicom {

HandshakeWorkers::HandshakeWorkers(unsigned threads)
{
    // At least one thread, since with none the queued jobs would never run.
    for (unsigned each = 0; each < std::max(1u, threads); ++each)
        m_threads.emplace_back([this] { work(); });
}

HandshakeWorkers::~HandshakeWorkers()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    // Every waiting thread has to wake and see m_ending, or its join would never return.
    m_queued.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void HandshakeWorkers::run(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_queued.notify_one();
}

void HandshakeWorkers::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_queued.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
            // Woken with nothing queued means m_ending is set; jobs still queued are run before
            // that.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Run without the lock, so that other threads can queue and take jobs meanwhile.
        job();
    }
}

}
