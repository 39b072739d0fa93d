#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>

// Counts repeated events, connections closed under a flood say, and tells when to log them: the
// first at once, later ones at most once an interval, with how many came since the last line. A
// flood that reconnects at once would otherwise write thousands of lines a second. Thread-safe.
class ThrottledCount {
public:
    using Clock = std::chrono::steady_clock;
    // Writes the line that stands for `count` events.
    using Line = std::function<void(long count)>;

    explicit ThrottledCount(std::chrono::milliseconds interval = std::chrono::seconds(1));
    // Writes the events still held back.
    ~ThrottledCount();
    ThrottledCount(const ThrottledCount&) = delete;
    ThrottledCount& operator=(const ThrottledCount&) = delete;

    // Counts one event; returns how many to log (this one and those held back since the last
    // line) when a line is due, 0 when it is held back.
    long add(Clock::time_point now = Clock::now());
    // Counts one event as add() does and writes its line when one is due. Otherwise the line is
    // kept, and once the interval since the last line has passed the events held back are written
    // with it: by the next event, or when the burst has ended by flush(), which the process calls
    // a few times an interval. `line` may then run on another thread: it holds what it writes.
    void log(Line line, Clock::time_point now = Clock::now());
    // Writes the events held back once the interval since the last line has passed. True while
    // some are still held.
    bool flush(Clock::time_point now = Clock::now());
    // What a due line adds for the events held back since the last one: "; N such since the last
    // line", or nothing when it is the only one.
    static QString heldBack(long due);

private:
    const std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    long m_held = 0;
    bool m_logged = false;
    Clock::time_point m_lastLine;
    Line m_heldLine;
};
