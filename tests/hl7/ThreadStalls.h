#pragma once

#include "ThreadWait.h"

#include <QObject>
#include <QThread>

#include <mutex>
#include <vector>

// Milliseconds on the monotonic clock, which every thread of a play reads alike.
qint64 playClockMs();

// When a thread was held up, seen from a short timer of its own: by the scheduler, or by a call
// it waited on, such as a database round trip (a starved database server holds up every host that
// reads its queue or removes a row meanwhile, however promptly the other threads wake). Whatever
// comes for the thread waits as long: a connection to accept, the end of a settling moment, a
// frame. Lives on the thread.
class ThreadStalls : public QObject {
public:
    struct Stretch {
        qint64 from;
        qint64 to;
        // Where the thread waited, seen once the stretch had lasted a moment; empty if not seen.
        ThreadWait wait;

        qint64 ms() const { return to - from; }
    };

    explicit ThreadStalls(QThread& thread);

    // The parts between the two times of the play clock of the stretches it was held up, one still
    // going on counted up to now.
    std::vector<Stretch> stretches(qint64 fromMs, qint64 toMs) const;
    // Milliseconds it was held up between the two times, in all and at the longest stretch.
    qint64 heldMs(qint64 fromMs, qint64 toMs) const;
    qint64 longestMs(qint64 fromMs, qint64 toMs) const;
    // The longest stretch between the two times; an empty one when there was none.
    Stretch longest(qint64 fromMs, qint64 toMs) const;
    // Whether the thread is held up now, past the lateness of a timer on a busy machine.
    bool heldNow() const;
    // Notes where the thread waits, once in a stretch it is held up past a moment; called often
    // from another thread, it costs a few reads of /proc only then.
    void noteWhereHeld();

protected:
    void timerEvent(QTimerEvent*) override;

private:
    // Where the thread waits in the stretch going on, if noted; under the mutex.
    ThreadWait notedNow() const;

    static constexpr int tickMs = 10;
    static constexpr int heldNowMs = 100;
    static constexpr int noteAfterMs = 200;
    mutable std::mutex m_mutex;
    qint64 m_lastTickAt;
    std::vector<Stretch> m_stalls;
    pid_t m_threadId = 0;
    // Where the thread waited in the stretch after the tick at m_notedAfterTick.
    ThreadWait m_noted;
    qint64 m_notedAfterTick = -1;
};
