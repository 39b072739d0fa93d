/*
 * Runs a call on a new thread whose stack is mapped for it, and blocks until the call ends. The
 * result is 0 once the call has run, or the error number that kept it from starting.
 */
#include "core/LargeStackCall.h"

#include <algorithm>
#include <cerrno>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void* runCall(void* call)
{
    (*static_cast<const std::function<void()>*>(call))();
    return nullptr;
}

}  // namespace

int LargeStackCall::run(std::size_t stackBytes, const std::function<void()>& call)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with pages of 4096 bytes, 10,000 would become 12,288.
    const std::size_t usable = (std::max(stackBytes, baseBytes) + page - 1) / page * page;
    // One page below the stack stays unmapped, so an overflow still faults rather than writing on.
    const std::size_t mapped = usable + page;
    void* region = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED)
        return errno;
    ::mprotect(region, page, PROT_NONE);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, static_cast<char*>(region) + page, usable);
    pthread_t thread;
    const int started = ::pthread_create(&thread, &attributes, runCall, const_cast<std::function<void()>*>(&call));
    pthread_attr_destroy(&attributes);
    // The join must come before the unmapping, as the thread runs on that memory and uses the
    // caller's function by address.
    if (started == 0)
        ::pthread_join(thread, nullptr);
    ::munmap(region, mapped);
    return started;
}
