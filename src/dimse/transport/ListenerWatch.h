#pragma once

#include "dimse/transport/EpollSet.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace Dicom {

// Who accepts on a port's listening socket: its poller, whose wait watches the socket, unless a
// task leads (accepts itself), the system refused an accept a moment ago (a pause), or the poller
// does not run. A change takes effect in the poller's wait at once, so a task never has to wake it.
// Thread-safe.
class ListenerWatch {
public:
    using Clock = std::chrono::steady_clock;

    // How long accepting pauses after the system refused an accept, or the listening socket could
    // not be watched.
    static constexpr int retryPauseMs = 100;

    explicit ListenerWatch(EpollSet& watched) : m_watched(watched) { }
    ListenerWatch(const ListenerWatch&) = delete;
    ListenerWatch& operator=(const ListenerWatch&) = delete;

    // The poller runs on the socket from now on, or no longer.
    void start(int listeningSocket);
    void end();
    // A task takes the lead: false while another leads or the poller does not run.
    bool lead();
    void stopLeading();
    void pause(int pauseMs);
    void resumeWhenDue();
    // Until accepting resumes; nothing while it is not paused.
    std::optional<int> pauseLeftMs() const;

private:
    void watchAsDue(const std::lock_guard<std::mutex>& lock);
    void pauseFor(const std::lock_guard<std::mutex>& lock, int pauseMs);

    EpollSet& m_watched;
    mutable std::mutex m_mutex;
    int m_listeningSocket = -1;
    bool m_running = false;
    bool m_leading = false;
    bool m_paused = false;
    bool m_watching = false;
    Clock::time_point m_pausedUntil;
};

}
