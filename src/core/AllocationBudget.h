#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// What the calling thread allocates while the budget is open, counted by the process's allocator
// (malloc, calloc, realloc, the aligned allocations and operator new, which builds on them) and
// refused past its bytes: the memory a decoder, encoder or renderer really takes for a request,
// held to what PixelMemory granted the request. A refused allocation fails as running out of
// memory does (a null pointer, std::bad_alloc), which the decoders report as an error; the
// process goes on. Budgets nest: an allocation counts against every budget open on its thread.
// Opened and closed on one thread, and never shared with others.
class AllocationBudget {
public:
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
    AllocationBudget* m_outer;
};
