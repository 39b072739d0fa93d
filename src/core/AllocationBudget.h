#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// What the calling thread allocates while the budget is open, counted by the process's allocator
// (malloc, calloc, realloc, the aligned allocations and operator new, which builds on them) and
// refused past its bytes: the memory a decoder, encoder or renderer really takes for a request,
// held to what PixelMemory granted the request. A refused allocation fails as running out of
// memory does (a null pointer, std::bad_alloc), which the decoders report as an error; the
// process goes on. Budgets nest: an allocation counts against every budget open on its thread.
// Opened and closed on one thread, and never shared with others (but for expire()).
class AllocationBudget {
public:
    // Code that can't unwind from a refused allocation (C libraries such as libpng and libjpeg
    // called back into C++, Qt's GUI module, built without exceptions) runs within one: the
    // allocations of its thread are still counted, never refused. Enter it once the most it
    // allocates fits (fits()).
    class Unrefused {
    public:
        Unrefused();
        ~Unrefused();
        Unrefused(const Unrefused&) = delete;
        Unrefused& operator=(const Unrefused&) = delete;
    };

    explicit AllocationBudget(std::uint64_t bytes);
    ~AllocationBudget();
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;

    // Whether the allocator counts at all: not in builds whose sanitizer brings its own.
    static bool enforced();

    std::uint64_t bytes() const { return m_bytes; }
    // Bytes allocated and not yet freed since the budget opened, and the most they reached.
    std::uint64_t used() const { return m_used.load(std::memory_order_relaxed); }
    std::uint64_t peak() const { return m_peak.load(std::memory_order_relaxed); }
    // Whether an allocation was refused.
    bool exceeded() const { return m_exceeded.load(std::memory_order_relaxed); }
    // From now on every allocation counted against the budget is refused (outside Unrefused
    // code): the work it bounds ran too long, and ends as running out of memory ends it. Safe
    // from any thread.
    void expire() { m_expired.store(true, std::memory_order_relaxed); }
    bool expired() const { return m_expired.load(std::memory_order_relaxed); }

    // Whether `bytes` more fit every budget open on this thread (true when none is open); marks
    // those they don't fit, as a refused allocation does: the charge taken before code that
    // runs Unrefused.
    static bool fits(std::uint64_t bytes);
    // What the budgets open on this thread have left, the least of them; nothing open, no bound.
    static std::uint64_t left();
    // Runs `work`, code that can't unwind from a refused allocation, Unrefused once `bytes`, the
    // most it allocates, fit (fits()); false, without running it, when they don't.
    static bool runUnrefused(std::uint64_t bytes, const std::function<void()>& work);

    // The allocator's side: the innermost budget open on this thread, or null.
    static AllocationBudget* open();
    // Whether `more` bytes fit this budget and every one around it; marks those they don't fit.
    bool admits(std::size_t more);
    // Counts bytes allocated, or freed (never below nothing: blocks allocated before the budget
    // opened may be freed under it), in this budget and every one around it.
    void add(std::size_t allocated);
    void remove(std::size_t freed);

private:
    const std::uint64_t m_bytes;
    std::atomic<std::uint64_t> m_used{0};
    std::atomic<std::uint64_t> m_peak{0};
    std::atomic<bool> m_exceeded{false};
    std::atomic<bool> m_expired{false};
    AllocationBudget* m_outer;
};
