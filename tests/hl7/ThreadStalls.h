#pragma once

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

        qint64 ms() const { return to - from; }
    };

    explicit ThreadStalls(QThread& thread);

    // The parts between the two times of the play clock of the stretches it was held up, one still
    // going on counted up to now.
    std::vector<Stretch> stretches(qint64 fromMs, qint64 toMs) const;
    // Milliseconds it was held up between the two times, in all and at the longest stretch.
    qint64 heldMs(qint64 fromMs, qint64 toMs) const;
    qint64 longestMs(qint64 fromMs, qint64 toMs) const;
    // Whether the thread is held up now, past the lateness of a timer on a busy machine.
    bool heldNow() const;

protected:
    void timerEvent(QTimerEvent*) override;

private:
    static constexpr int tickMs = 10;
    static constexpr int heldNowMs = 100;
    mutable std::mutex m_mutex;
    qint64 m_lastTickAt;
    std::vector<Stretch> m_stalls;
};
