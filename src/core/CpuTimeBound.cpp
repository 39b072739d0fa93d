#include "core/CpuTimeBound.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::chrono::nanoseconds cpuTime(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return std::chrono::nanoseconds::zero();
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The innermost bound open on this thread.
thread_local CpuTimeBound* t_open = nullptr;

// The thread that reads the watched clocks; it sleeps while nothing is watched. It lives as long
// as the process: threads still at work when the process ends may leave it at any time.
class Watcher {
public:
    static Watcher& process()
    {
        static Watcher* const watcher = new Watcher;
        return *watcher;
    }

    void add(CpuTimeBound* bound)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started) {
            std::thread([this] { run(); }).detach();
            m_started = true;
        }
        m_bounds.push_back(bound);
        m_changed.notify_all();
    }

    void remove(CpuTimeBound* bound)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bounds.erase(std::remove(m_bounds.begin(), m_bounds.end(), bound), m_bounds.end());
    }

private:
    // Often enough that a bound of seconds is kept to a fraction of one; reading a clock costs
    // about a microsecond.
    static constexpr std::chrono::milliseconds period{200};

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_bounds.empty())
                m_changed.wait(lock);
            else
                m_changed.wait_for(lock, period);
            for (CpuTimeBound* bound : m_bounds)
                bound->check();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<CpuTimeBound*> m_bounds;
    bool m_started = false;
};

}  // namespace

CpuTimeBound::CpuTimeBound(AllocationBudget& budget, std::chrono::milliseconds bound)
    : m_budget(budget), m_bound(bound), m_outer(t_open)
{
    t_open = this;
    // The watch thread and its list are the process's, not the work's.
    AllocationBudget::Unrefused unrefused;
    if (pthread_getcpuclockid(pthread_self(), &m_clock) != 0)
        return;
    m_deadline = (cpuTime(m_clock) + m_bound).count();
    Watcher::process().add(this);
    m_watched = true;
}

CpuTimeBound::~CpuTimeBound()
{
    t_open = m_outer;
    if (m_watched)
        Watcher::process().remove(this);
}

void CpuTimeBound::renew()
{
    CpuTimeBound* bound = t_open;
    if (bound != nullptr && bound->m_watched)
        bound->m_deadline = (cpuTime(bound->m_clock) + bound->m_bound).count();
}

void CpuTimeBound::check()
{
    if (!m_budget.expired() && cpuTime(m_clock).count() >= m_deadline)
        m_budget.expire();
}
