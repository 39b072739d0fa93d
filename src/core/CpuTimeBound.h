#pragma once

#include "core/AllocationBudget.h"

#include <atomic>
#include <chrono>
#include <ctime>

// Bounds the CPU time the calling thread spends in work that might not end on its own (a decoder
// fed a peer's bytes). A watch thread reads the thread's CPU clock a few times a second; once the
// work passes its bound, the work's AllocationBudget expires, which refuses every allocation the
// work makes from then on: the decoder fails as running out of memory fails it, through its own
// clean-up, and the thread goes back to its request. Stopping a C library anywhere else (a signal,
// a cancelled thread) would leave its memory and its locks held. Work that allocates nothing while
// it loops is not stopped so: the frame checks refuse the codestreams known to make a decoder loop
// without allocating. Opened and closed on one thread.
class CpuTimeBound {
public:
    CpuTimeBound(AllocationBudget& budget, std::chrono::milliseconds bound);
    ~CpuTimeBound();
    CpuTimeBound(const CpuTimeBound&) = delete;
    CpuTimeBound& operator=(const CpuTimeBound&) = delete;

    // Whether the work passed its bound (its budget expired).
    bool passed() const { return m_budget.expired(); }
    // Gives the bound open on this thread, if any, its whole time again from now: work made of
    // many pieces (the frames of an object converted one at a time) is bounded piece by piece.
    static void renew();

    // The watch thread's side: expires the budget once the thread's CPU clock passed the bound.
    void check();

private:
    AllocationBudget& m_budget;
    const std::chrono::nanoseconds m_bound;
    clockid_t m_clock{};
    // Of the thread's CPU clock, in nanoseconds; renewed on the thread, read by the watch thread.
    std::atomic<long long> m_deadline{0};
    bool m_watched = false;
    CpuTimeBound* m_outer;
};
