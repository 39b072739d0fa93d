/*
 * Measures the process's open descriptors against its open-file limit. nearLimit joins the parts:
 * it takes the soft limit less the reserve and compares it with a cached count plus what callers
 * have announced since. That cache is shared by all threads under one mutex, and openCount
 * refreshes it from /proc.
 */
#include "core/FileDescriptors.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <dirent.h>
#include <sys/resource.h>

namespace {

constexpr long largestReserve = 256;
std::atomic<long> listed{0};

long limitOf(const rlimit& limits)
{
    return limits.rlim_cur == RLIM_INFINITY ? 0 : static_cast<long>(limits.rlim_cur);
}

}  // namespace

long FileDescriptors::raiseLimit()
{
    rlimit limits{};
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0)
        return -1;
    if (limits.rlim_cur != limits.rlim_max) {
        const rlimit raised{limits.rlim_max, limits.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limits = raised;
    }
    return limitOf(limits);
}

long FileDescriptors::limit()
{
    rlimit limits{};
    return getrlimit(RLIMIT_NOFILE, &limits) == 0 ? limitOf(limits) : -1;
}

long FileDescriptors::reserve(long limit)
{
    // A limit of 1024 or more keeps 256 free; a limit of 400 keeps 100.
    return std::min(largestReserve, limit / 4);
}

long FileDescriptors::openCount()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return -1;
    long count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(folder);
    // Less the one the listing itself held.
    return count - 1;
}

bool FileDescriptors::nearLimit(long more)
{
    const long inForce = limit();
    if (inForce <= 0)
        return false;
    const long allowed = inForce - reserve(inForce);
    static std::mutex mutex;
    // Negative until a count succeeds, so the first call and the one after a failed listing count
    // afresh.
    static long counted = -1;
    static long takenSince = 0;
    static QElapsedTimer countedAt;
    const std::lock_guard<std::mutex> lock(mutex);
    // Added before the test, so this call's own request counts too. With 768 allowed, a count of
    // 700 serves until more than 68 are asked for.
    takenSince += more;
    if (counted >= 0 && counted + takenSince <= allowed && !countedAt.hasExpired(countLifetimeMs))
        return false;
    counted = openCount();
    ++listed;
    takenSince = 0;
    countedAt.start();
    // The listing itself needs a descriptor: none left is the limit reached.
    if (counted < 0)
        return errno == EMFILE || errno == ENFILE;
    return counted + more > allowed;
}

long FileDescriptors::listings()
{
    return listed;
}
