#pragma once

#include <QString>

#include <chrono>
#include <mutex>

// Counts repeated events, connections closed under a flood say, and tells when to log them: the
// first at once, later ones at most once an interval, with how many came since the last line. A
// flood that reconnects at once would otherwise write thousands of lines a second. Thread-safe.
class ThrottledCount {
public:
    using Clock = std::chrono::steady_clock;

    explicit ThrottledCount(std::chrono::milliseconds interval = std::chrono::seconds(1));

    // Counts one event; returns how many to log (this one and those held back since the last
    // line) when a line is due, 0 when it is held back.
    long add(Clock::time_point now = Clock::now());
    // What a due line adds for the events held back since the last one: "; N such since the last
    // line", or nothing when it is the only one.
    static QString heldBack(long due);

private:
    const std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    long m_held = 0;
    bool m_logged = false;
    Clock::time_point m_lastLine;
};
