#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// What the calling thread allocates while the budget is open, counted by the process's allocator
// (malloc, calloc, realloc, the aligned allocations and operator new, which builds on them) and
// held to its bytes: the memory a decoder, encoder or renderer really takes for a request, held to
// what PixelMemory granted the request. A budget with a source takes more from it when an
// allocation passes its bytes (the grant was a prediction, and real images stray from it), up to
// its ceiling. An allocation it can't admit fails as running out of memory does (a null pointer,
// std::bad_alloc), which the decoders report as an error; the process goes on. Budgets nest: an
// allocation counts against every budget open on its thread. Opened and closed on one thread, and
// never shared with others (but for expire()).
class AllocationBudget {
public:
    // Gives the budget `bytes` more (waiting for them as it must): true once given. Called with no
    // budget open on the thread, so that what it allocates itself counts nowhere.
    using Source = std::function<bool(std::uint64_t bytes)>;

    // Code that can't unwind from a refused allocation (C libraries such as libpng and libjpeg
    // called back into C++, Qt's GUI module, built without exceptions) runs within one: the
    // allocations of its thread are still counted, never refused (nor do they take more from a
    // source). Enter it once the most it allocates fits (fits()).
    class Unrefused {
    public:
        Unrefused();
        ~Unrefused();
        Unrefused(const Unrefused&) = delete;
        Unrefused& operator=(const Unrefused&) = delete;
    };

    explicit AllocationBudget(std::uint64_t bytes);
    // A budget that takes more from `source` as allocations need it, up to `ceiling` bytes in all.
    AllocationBudget(std::uint64_t bytes, Source source, std::uint64_t ceiling);
    ~AllocationBudget();
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;

    // Whether the allocator counts at all: not in builds whose sanitizer brings its own.
    static bool enforced();

    // What it holds now: its bytes and what it took from its source since.
    std::uint64_t bytes() const { return m_bytes.load(std::memory_order_relaxed); }
    // Bytes allocated and not yet freed since the budget opened, and the most they reached.
    std::uint64_t used() const { return m_used.load(std::memory_order_relaxed); }
    std::uint64_t peak() const { return m_peak.load(std::memory_order_relaxed); }
    // Whether an allocation was refused; and whether for passing the ceiling (else its source had
    // no more to give).
    bool exceeded() const { return m_exceeded.load(std::memory_order_relaxed); }
    bool pastCeiling() const { return m_pastCeiling.load(std::memory_order_relaxed); }
    // From now on every allocation counted against the budget is refused (outside Unrefused
    // code): the work it bounds ran too long, and ends as running out of memory ends it. Safe
    // from any thread.
    void expire() { m_expired.store(true, std::memory_order_relaxed); }
    bool expired() const { return m_expired.load(std::memory_order_relaxed); }

    // Whether `bytes` more fit every budget open on this thread (true when none is open), each
    // taking more from its source if it must, as for an allocation; marks those they don't fit, as
    // a refused allocation does: the charge taken before code that runs Unrefused.
    static bool fits(std::uint64_t bytes);
    // What the budgets open on this thread hold and have not used, the least of them (what their
    // sources might still give not counted); nothing open, no bound.
    static std::uint64_t left();
    // Runs `work`, code that can't unwind from a refused allocation, Unrefused once `bytes`, the
    // most it allocates, fit (fits()); false, without running it, when they don't.
    static bool runUnrefused(std::uint64_t bytes, const std::function<void()>& work);

    // The allocator's side: the innermost budget open on this thread, or null.
    static AllocationBudget* open();
    // Whether `more` bytes fit this budget and every one around it, each taking more from its source
    // if it must; marks those they don't fit. Within Unrefused code, always; once expired, never.
    bool admits(std::size_t more);
    // Counts bytes allocated, or freed (never below nothing: blocks allocated before the budget
    // opened may be freed under it), in this budget and every one around it.
    void add(std::size_t allocated);
    void remove(std::size_t freed);

private:
    // Whether `more` bytes fit this budget alone, once it took more from its source if it must.
    bool holds(std::uint64_t more);

    std::atomic<std::uint64_t> m_bytes;
    const Source m_source;
    const std::uint64_t m_ceiling;
    std::atomic<std::uint64_t> m_used{0};
    std::atomic<std::uint64_t> m_peak{0};
    std::atomic<bool> m_exceeded{false};
    std::atomic<bool> m_pastCeiling{false};
    std::atomic<bool> m_expired{false};
    AllocationBudget* m_outer;
};
