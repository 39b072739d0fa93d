// Linked into the test programs and the server of ThreadSanitizer builds only.
//
// Debian's Qt is not built for ThreadSanitizer: QMutex, QReadWriteLock, QSemaphore and
// QWaitCondition (on a QMutex) lock and wait inside libQt5Core; a QtConcurrent::run task passes
// from its starter to a pooled thread and back through its QFuture there too, and a function
// started on a QThreadPool through the pool's own lock; QThread::wait learns
// of a thread's end through a QMutex; and a signal emitted on one thread finds the connections
// made on another through Qt's own locks. The sanitizer sees none of it, so it would report every
// access that they order in our code as a race. These programs therefore define these functions
// themselves: calls from outside libQt5Core bind to the definitions here (Qt Core's own calls stay
// inside it), which call Qt's implementation and tell the sanitizer what was locked, unlocked,
// released or acquired.

#include <QFutureInterfaceBase>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QVariant>
#include <QWaitCondition>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// Qt's implementation of a function defined here, found by its mangled name.
template <typename Signature>
Signature* qtImplementation(const char* mangledName)
{
    void* found = dlsym(RTLD_NEXT, mangledName);
    if (!found) {
        std::fprintf(stderr, "QtSyncForThreadSanitizer: %s not found in Qt\n", mangledName);
        std::abort();
    }
    return reinterpret_cast<Signature*>(found);
}

// Runs a lock function of Qt's as a lock the sanitizer knows; a try-lock tells whether it took the
// lock.
template <typename Lock>
bool annotatedLock(void* lock, unsigned flags, Lock qtLock)
{
    __tsan_mutex_pre_lock(lock, flags);
    const bool locked = qtLock();
    __tsan_mutex_post_lock(lock, flags | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
    return locked;
}

// Runs a lock function of Qt's that always takes the lock.
template <typename Object>
void lockWith(void (*qtLock)(Object*), Object* lock, unsigned flags)
{
    annotatedLock(lock, flags, [&] {
        qtLock(lock);
        return true;
    });
}

template <typename Unlock>
void annotatedUnlock(void* lock, unsigned flags, Unlock qtUnlock)
{
    __tsan_mutex_pre_unlock(lock, flags);
    qtUnlock();
    __tsan_mutex_post_unlock(lock, flags);
}

// What this thread did before the call is seen by a thread that later acquires `key`.
template <typename Object>
void releaseThenCall(void* key, void (*qt)(Object*), Object* object)
{
    __tsan_release(key);
    qt(object);
}

// After the call (when it succeeded) this thread sees what was released on `key` before.
template <typename Call>
bool callThenAcquire(void* key, Call call)
{
    const bool succeeded = call();
    if (succeeded)
        __tsan_acquire(key);
    return succeeded;
}

// A wait gives the mutex up and takes it again inside Qt, and sees what the waking thread did.
template <typename Wait>
bool annotatedWait(QWaitCondition* condition, QMutex* mutex, Wait qtWait)
{
    annotatedUnlock(mutex, 0, [] {});
    const bool woken = qtWait();
    annotatedLock(mutex, 0, [] { return true; });
    __tsan_acquire(condition);
    return woken;
}

// The key of a thread's end, apart from the key of its signals (the object itself).
void* endOf(QThread* thread)
{
    return reinterpret_cast<char*>(thread) + 1;
}

// A thread releases what it did when it emits `finished`, on itself, before Qt marks it ended; a
// wait that sees it ended acquires that (one connection per thread, made at its first start).
void releaseAtFinish(QThread* thread)
{
    static const char* const connected = "releasesAtFinishForThreadSanitizer";
    if (thread->property(connected).toBool())
        return;
    thread->setProperty(connected, true);
    QObject::connect(
        thread, &QThread::finished, thread, [thread] { __tsan_release(endOf(thread)); }, Qt::DirectConnection);
}

// Qt Network's static data: its writable segments, from the first byte to the last (none in a
// program without it). Qt Network is loaded with the program, before any lock is taken.
std::pair<std::uintptr_t, std::uintptr_t> qtNetworkStaticData()
{
    std::pair<std::uintptr_t, std::uintptr_t> range{0, 0};
    dl_iterate_phdr(
        [](dl_phdr_info* library, size_t, void* found) {
            if (std::strstr(library->dlpi_name, "libQt5Network.so") == nullptr)
                return 0;
            auto& [begin, end] = *static_cast<std::pair<std::uintptr_t, std::uintptr_t>*>(found);
            for (int each = 0; each < library->dlpi_phnum; ++each) {
                const ElfW(Phdr)& segment = library->dlpi_phdr[each];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0)
                    continue;
                const std::uintptr_t first = library->dlpi_addr + segment.p_vaddr;
                begin = begin == 0 ? first : std::min(begin, first);
                end = std::max(end, first + segment.p_memsz);
            }
            return 1;
        },
        &range);
    return range;
}

// One of Qt Network's process-wide locks, such as the lock of its TLS start-up and the lock of
// the default TLS configuration.
bool isQtNetworkStaticMutex(const QMutex* mutex)
{
    static const std::pair<std::uintptr_t, std::uintptr_t> range = qtNetworkStaticData();
    const auto address = reinterpret_cast<std::uintptr_t>(mutex);
    return address >= range.first && address < range.second;
}

// Qt Network's process-wide locks are taken through this frame, so that a suppression can name
// them: the library has no symbols of its own functions to name.
__attribute__((noinline)) void lockQtNetworkStaticMutex(void (*qtLock)(QMutex*), QMutex* mutex)
{
    lockWith(qtLock, mutex, 0);
}

}  // namespace

QMutex::~QMutex()
{
    static auto* const qt = qtImplementation<void(QMutex*)>("_ZN6QMutexD2Ev");
    __tsan_mutex_destroy(this, 0);
    qt(this);
}

void QMutex::lock() noexcept
{
    static auto* const qt = qtImplementation<void(QMutex*)>("_ZN6QMutex4lockEv");
    if (isQtNetworkStaticMutex(this))
        lockQtNetworkStaticMutex(qt, this);
    else
        lockWith(qt, this, 0);
}

bool QMutex::tryLock(int timeout) noexcept
{
    static auto* const qt = qtImplementation<bool(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    return annotatedLock(this, __tsan_mutex_try_lock, [&] { return qt(this, timeout); });
}

void QMutex::unlock() noexcept
{
    static auto* const qt = qtImplementation<void(QMutex*)>("_ZN6QMutex6unlockEv");
    annotatedUnlock(this, 0, [this] { qt(this); });
}

QReadWriteLock::~QReadWriteLock()
{
    static auto* const qt = qtImplementation<void(QReadWriteLock*)>("_ZN14QReadWriteLockD2Ev");
    __tsan_mutex_destroy(this, 0);
    qt(this);
}

void QReadWriteLock::lockForRead()
{
    static auto* const qt = qtImplementation<void(QReadWriteLock*)>("_ZN14QReadWriteLock11lockForReadEv");
    lockWith(qt, this, __tsan_mutex_read_lock);
}

bool QReadWriteLock::tryLockForRead()
{
    return tryLockForRead(0);
}

bool QReadWriteLock::tryLockForRead(int timeout)
{
    static auto* const qt = qtImplementation<bool(QReadWriteLock*, int)>("_ZN14QReadWriteLock14tryLockForReadEi");
    return annotatedLock(this, __tsan_mutex_read_lock | __tsan_mutex_try_lock, [&] { return qt(this, timeout); });
}

void QReadWriteLock::lockForWrite()
{
    static auto* const qt = qtImplementation<void(QReadWriteLock*)>("_ZN14QReadWriteLock12lockForWriteEv");
    lockWith(qt, this, 0);
}

bool QReadWriteLock::tryLockForWrite()
{
    return tryLockForWrite(0);
}

bool QReadWriteLock::tryLockForWrite(int timeout)
{
    static auto* const qt = qtImplementation<bool(QReadWriteLock*, int)>("_ZN14QReadWriteLock15tryLockForWriteEi");
    return annotatedLock(this, __tsan_mutex_try_lock, [&] { return qt(this, timeout); });
}

void QReadWriteLock::unlock()
{
    static auto* const qt = qtImplementation<void(QReadWriteLock*)>("_ZN14QReadWriteLock6unlockEv");
    // The sanitizer wants to know which way the lock is held; Qt asks the lock the same way.
    const unsigned flags = stateForWaitCondition() == LockedForRead ? __tsan_mutex_read_lock : 0;
    annotatedUnlock(this, flags, [this] { qt(this); });
}

void QSemaphore::acquire(int n)
{
    static auto* const qt = qtImplementation<void(QSemaphore*, int)>("_ZN10QSemaphore7acquireEi");
    callThenAcquire(this, [&] {
        qt(this, n);
        return true;
    });
}

bool QSemaphore::tryAcquire(int n)
{
    return tryAcquire(n, 0);
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    static auto* const qt = qtImplementation<bool(QSemaphore*, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    return callThenAcquire(this, [&] { return qt(this, n, timeout); });
}

void QSemaphore::release(int n)
{
    static auto* const qt = qtImplementation<void(QSemaphore*, int)>("_ZN10QSemaphore7releaseEi");
    __tsan_release(this);
    qt(this, n);
}

bool QWaitCondition::wait(QMutex* lockedMutex, QDeadlineTimer deadline)
{
    static auto* const qt = qtImplementation<bool(QWaitCondition*, QMutex*, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    return annotatedWait(this, lockedMutex, [&] { return qt(this, lockedMutex, deadline); });
}

bool QWaitCondition::wait(QMutex* lockedMutex, unsigned long time)
{
    static auto* const qt
        = qtImplementation<bool(QWaitCondition*, QMutex*, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    return annotatedWait(this, lockedMutex, [&] { return qt(this, lockedMutex, time); });
}

void QWaitCondition::wakeOne()
{
    static auto* const qt = qtImplementation<void(QWaitCondition*)>("_ZN14QWaitCondition7wakeOneEv");
    releaseThenCall(this, qt, this);
}

void QWaitCondition::wakeAll()
{
    static auto* const qt = qtImplementation<void(QWaitCondition*)>("_ZN14QWaitCondition7wakeAllEv");
    releaseThenCall(this, qt, this);
}

// A task's future: what its starter did before starting it is seen by the pooled thread that runs
// it, what the task did by whoever waits for it, and the last owner of the shared state sees every
// other owner's work before it frees the state.
void QFutureInterfaceBase::reportStarted()
{
    static auto* const qt = qtImplementation<void(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase13reportStartedEv");
    releaseThenCall(d, qt, this);
}

bool QFutureInterfaceBase::isCanceled() const
{
    static auto* const qt
        = qtImplementation<bool(const QFutureInterfaceBase*)>("_ZNK20QFutureInterfaceBase10isCanceledEv");
    const bool canceled = qt(this);
    __tsan_acquire(d);
    return canceled;
}

void QFutureInterfaceBase::reportFinished()
{
    static auto* const qt
        = qtImplementation<void(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase14reportFinishedEv");
    releaseThenCall(d, qt, this);
}

void QFutureInterfaceBase::waitForFinished()
{
    static auto* const qt
        = qtImplementation<void(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
    callThenAcquire(d, [this] {
        qt(this);
        return true;
    });
}

bool QFutureInterfaceBase::derefT() const
{
    static auto* const qt = qtImplementation<bool(const QFutureInterfaceBase*)>("_ZNK20QFutureInterfaceBase6derefTEv");
    __tsan_release(d);
    const bool othersLeft = qt(this);
    if (!othersLeft)
        __tsan_acquire(d);
    return othersLeft;
}

void QThread::start(Priority priority)
{
    static auto* const qt = qtImplementation<void(QThread*, Priority)>("_ZN7QThread5startENS_8PriorityE");
    releaseAtFinish(this);
    qt(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static auto* const qt = qtImplementation<bool(QThread*, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    return callThenAcquire(endOf(this), [&] { return qt(this, deadline); });
}

bool QThread::wait(unsigned long time)
{
    static auto* const qt = qtImplementation<bool(QThread*, unsigned long)>("_ZN7QThread4waitEm");
    return callThenAcquire(endOf(this), [&] { return qt(this, time); });
}

// What the starter of a pooled function did before it started it is seen by the function, on
// whichever pool thread runs it. The function is handed over on the heap, where it stays as Qt
// moves it along, so its own address tells the two threads apart without a read before the acquire.
namespace {
struct HandedOver {
    std::function<void()> run;
    void operator()()
    {
        __tsan_acquire(this);
        run();
    }
};
}

void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    static auto* const qt
        = qtImplementation<void(QThreadPool*, std::function<void()>, int)>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    std::function<void()> handedOver = HandedOver{std::move(functionToRun)};
    __tsan_release(handedOver.target<HandedOver>());
    qt(this, std::move(handedOver), priority);
}

// What a thread did before it connected to a signal is seen by every later emission of the signal.
QMetaObject::Connection QObject::connectImpl(const QObject* sender, void** signal, const QObject* receiver, void** slot,
                                             QtPrivate::QSlotObjectBase* slotObject, Qt::ConnectionType type,
                                             const int* types, const QMetaObject* senderMetaObject)
{
    using Connect = QMetaObject::Connection(const QObject*, void**, const QObject*, void**, QtPrivate::QSlotObjectBase*,
                                            Qt::ConnectionType, const int*, const QMetaObject*);
    static auto* const qt = qtImplementation<Connect>(
        "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
    __tsan_release(const_cast<QObject*>(sender));
    return qt(sender, signal, receiver, slot, slotObject, type, types, senderMetaObject);
}

void QMetaObject::activate(QObject* sender, const QMetaObject* metaObject, int localSignalIndex, void** arguments)
{
    static auto* const qt = qtImplementation<void(QObject*, const QMetaObject*, int, void**)>(
        "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    __tsan_acquire(sender);
    qt(sender, metaObject, localSignalIndex, arguments);
}
