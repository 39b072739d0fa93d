/*
 * Stands in for the process's malloc family, so that what a thread allocates while a budget is
 * open is first admitted, then made by glibc, then counted. The open budgets form a stack per
 * thread: t_open is the innermost, and m_outer leads outwards. admits() asks along that stack and
 * may make a budget grow through holds(); add() and remove() then book the block's real size along
 * the same stack. With no budget open, requests go to glibc uncounted.
 */
#include "core/AllocationBudget.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

// The allocator counts by forwarding glibc's allocation functions to glibc's own (__libc_*),
// which is how glibc lets a program replace malloc; its blocks stay glibc's, so malloc_usable_size
// and the arena settings (mallopt) apply as before. Sanitizers replace malloc themselves: their
// builds count nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MARVESSA_COUNTED_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MARVESSA_COUNTED_ALLOCATOR 0
#endif
#endif
#ifndef MARVESSA_COUNTED_ALLOCATOR
// A compiler that knows __has_feature takes the #elif branch even when no sanitizer is on; the
// macro is then still undefined and gets its value here.
#define MARVESSA_COUNTED_ALLOCATOR 1
#endif

namespace {

// Initial-exec: reading it never allocates, as a lazily allocated thread-local could.
thread_local AllocationBudget* t_open __attribute__((tls_model("initial-exec"))) = nullptr;
// How many Unrefused scopes are open on this thread.
thread_local unsigned t_unrefused __attribute__((tls_model("initial-exec"))) = 0;

// A budget grows by at least this much, so that many small allocations past it ask its source
// once, not each time.
constexpr std::uint64_t growthStep = 4ull << 20;

}  // namespace

// Without a source the budget can't grow: holds() refuses whatever passes the first bytes.
AllocationBudget::AllocationBudget(std::uint64_t bytes) : AllocationBudget(bytes, Source(), bytes)
{
}

// A ceiling below the first bytes is raised to them, so that m_ceiling - bytes in holds() can't
// wrap.
AllocationBudget::AllocationBudget(std::uint64_t bytes, Source source, std::uint64_t ceiling)
    : m_bytes(bytes), m_source(std::move(source)), m_ceiling(std::max(bytes, ceiling)), m_outer(t_open)
{
    t_open = this;
}

AllocationBudget::~AllocationBudget()
{
    // Puts back what was open when this budget was constructed, so nested budgets must close in
    // the reverse order of their opening.
    t_open = m_outer;
}

AllocationBudget::Unrefused::Unrefused()
{
    // A count and not a flag: when an inner scope ends, the outer one still holds.
    ++t_unrefused;
}

AllocationBudget::Unrefused::~Unrefused()
{
    --t_unrefused;
}

bool AllocationBudget::fits(std::uint64_t bytes)
{
    AllocationBudget* budget = t_open;
    return budget == nullptr || budget->admits(bytes);
}

std::uint64_t AllocationBudget::left()
{
    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
    for (AllocationBudget* budget = t_open; budget != nullptr; budget = budget->m_outer) {
        const std::uint64_t used = budget->m_used.load(std::memory_order_relaxed);
        const std::uint64_t bytes = budget->bytes();
        // Use can pass the bytes, as Unrefused code is counted without being held to them; that
        // gives 0 and not a wrapped difference. With 6 MiB left in the inner budget and 1 MiB in
        // the outer one, the result is 1 MiB.
        least = std::min(least, used < bytes ? bytes - used : 0);
    }
    return least;
}

bool AllocationBudget::runUnrefused(std::uint64_t bytes, const std::function<void()>& work)
{
    // This asks for the bytes but doesn't count them: the allocations of the work count themselves
    // as they happen.
    if (!fits(bytes))
        return false;
    Unrefused unrefused;
    work();
    return true;
}

bool AllocationBudget::enforced()
{
    return MARVESSA_COUNTED_ALLOCATOR != 0;
}

AllocationBudget* AllocationBudget::open()
{
    return t_open;
}

bool AllocationBudget::admits(std::size_t more)
{
    if (t_unrefused > 0)
        return true;
    bool fitsAll = true;
    // Goes on after a refusal, so that each budget the bytes don't fit is marked, not just the
    // innermost. An expired one refuses without the mark and without asking its source.
    for (AllocationBudget* budget = this; budget != nullptr; budget = budget->m_outer) {
        if (budget->expired()) {
            fitsAll = false;
        } else if (!budget->holds(more)) {
            budget->m_exceeded.store(true, std::memory_order_relaxed);
            fitsAll = false;
        }
    }
    return fitsAll;
}

bool AllocationBudget::holds(std::uint64_t more)
{
    const std::uint64_t used = m_used.load(std::memory_order_relaxed);
    const std::uint64_t bytes = m_bytes.load(std::memory_order_relaxed);
    // Compared by subtraction, as used + more could overflow; the first test keeps bytes - more
    // from wrapping.
    if (more <= bytes && used <= bytes - more)
        return true;
    if (!m_source)
        return false;
    if (more > m_ceiling || used > m_ceiling - more) {
        m_pastCeiling.store(true, std::memory_order_relaxed);
        return false;
    }
    // At least 1, since the bytes didn't fit, and at most m_ceiling - bytes after the test above,
    // so the step below always covers it.
    const std::uint64_t shortfall = used + more - bytes;
    // With 10 MiB held, a ceiling of 12 MiB and 1 KiB short, the growth step of 4 MiB is cut to
    // the 2 MiB that remain.
    const std::uint64_t step = std::min(std::max(shortfall, growthStep), m_ceiling - bytes);
    // What the source allocates (its bookkeeping) is the process's, not this budget's.
    AllocationBudget* const open = t_open;
    t_open = nullptr;
    const bool given = m_source(step);
    t_open = open;
    if (given)
        m_bytes.store(bytes + step, std::memory_order_relaxed);
    return given;
}

void AllocationBudget::add(std::size_t allocated)
{
    for (AllocationBudget* budget = this; budget != nullptr; budget = budget->m_outer) {
        const std::uint64_t used = budget->m_used.fetch_add(allocated, std::memory_order_relaxed) + allocated;
        if (used > budget->m_peak.load(std::memory_order_relaxed))
            budget->m_peak.store(used, std::memory_order_relaxed);
    }
}

void AllocationBudget::remove(std::size_t freed)
{
    for (AllocationBudget* budget = this; budget != nullptr; budget = budget->m_outer) {
        const std::uint64_t used = budget->m_used.load(std::memory_order_relaxed);
        // Freeing 100 bytes while only 40 are counted leaves 0, where a plain subtraction would
        // wrap to a huge use.
        budget->m_used.store(used > freed ? used - freed : 0, std::memory_order_relaxed);
    }
}

#if MARVESSA_COUNTED_ALLOCATOR

extern "C" {
// The replacements below must call these names: calling malloc itself would lead back into them
// without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* block);
}

namespace {

// Fails as the C allocation functions do, with null and errno set.
void* refused()
{
    errno = ENOMEM;
    return nullptr;
}

// Allocates `size` bytes by `allocate` against the budget open on this thread, if any.
template <typename Allocate>
void* counted(size_t size, Allocate allocate)
{
    AllocationBudget* budget = t_open;
    if (budget == nullptr)
        return allocate();
    if (!budget->admits(size))
        return refused();
    void* block = allocate();
    // Admission went by the size asked for, but the count takes the usable size, which can be
    // larger. free() can read that same figure from the block, so both sides match.
    if (block != nullptr)
        budget->add(malloc_usable_size(block));
    return block;
}

bool isPowerOfTwo(size_t value)
{
    // Taking away the lowest set bit leaves nothing when it was the only one: 8 & 7 is 0, while 12
    // & 11 is 8. Zero would pass that test, so it is ruled out first.
    return value != 0 && (value & (value - 1)) == 0;
}

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept
{
    return counted(size, [size] { return __libc_malloc(size); });
}

void free(void* block) noexcept
{
    AllocationBudget* budget = t_open;
    // The size has to be read before the block is freed.
    if (budget != nullptr && block != nullptr)
        budget->remove(malloc_usable_size(block));
    __libc_free(block);
}

void* calloc(size_t count, size_t size) noexcept
{
    // A wrapped product would be admitted as a small request: with a size of 16, a count of
    // SIZE_MAX / 16 + 1 comes to 0.
    if (size != 0 && count > SIZE_MAX / size)
        return refused();
    return counted(count * size, [count, size] { return __libc_calloc(count, size); });
}

void* realloc(void* block, size_t size) noexcept
{
    AllocationBudget* budget = t_open;
    if (budget == nullptr)
        return __libc_realloc(block, size);
    if (block == nullptr)
        return malloc(size);
    const size_t before = malloc_usable_size(block);
    // Only the growth needs admitting: from 104 usable bytes to 150 it asks for 46, and shrinking
    // asks for nothing.
    if (size > before && !budget->admits(size - before))
        return refused();
    void* moved = __libc_realloc(block, size);
    // realloc(block, 0) frees the block.
    if (moved == nullptr && size != 0)
        return nullptr;
    // Reached only once the old block is gone; a failed call returned above with the block still
    // allocated and counted. Removing before adding keeps the peak from holding both sizes.
    budget->remove(before);
    if (moved != nullptr)
        budget->add(malloc_usable_size(moved));
    return moved;
}

void* reallocarray(void* block, size_t count, size_t size) noexcept
{
    if (size != 0 && count > SIZE_MAX / size)
        return refused();
    return realloc(block, count * size);
}

void* memalign(size_t alignment, size_t size) noexcept
{
    return counted(size, [alignment, size] { return __libc_memalign(alignment, size); });
}

void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    return memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) noexcept
{
    // With pointers of 8 bytes, 4 fails the first test and 24 the second. Errors are returned as
    // codes, and *result stays untouched.
    if (alignment % sizeof(void*) != 0 || !isPowerOfTwo(alignment))
        return EINVAL;
    void* block = memalign(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *result = block;
    return 0;
}

void* valloc(size_t size) noexcept
{
    return counted(size, [size] { return __libc_valloc(size); });
}

void* pvalloc(size_t size) noexcept
{
    return counted(size, [size] { return __libc_pvalloc(size); });
}

}  // extern "C"

#endif
