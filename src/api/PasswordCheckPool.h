#pragma once

#include "http/ResponseData.h"

#include <QThreadPool>

#include <atomic>

// Password checks are slow by design (a key derivation of many rounds). They run on a few threads
// of their own, so that logins never hold up the connection threads and the other requests those
// serve, and only so many may be under way, so that logins from many addresses can't hold
// connections open waiting for theirs either: beyond that a login is answered 503 at once.
class PasswordCheckPool {
public:
    static constexpr int threadCount = 2;
    // Checks queued or running at once.
    static constexpr int maxUnderWay = 16;
    static constexpr int busyRetryAfterSeconds = 1;

    PasswordCheckPool();

    // Takes a place for one check; false when every place is taken.
    bool reserve();
    // Gives a place back unused.
    void release();
    // The answer that `check` makes on the pool, in the place reserved (given back afterwards).
    Http::ResponseData answerLater(Http::DeferredAnswer::Work check);
    // 503 with "retry-after": no place was free.
    static Http::ResponseData busy();
    // Waits until the checks under way are done; a service does before the objects they use go.
    void waitForDone() { m_pool.waitForDone(); }

private:
    QThreadPool m_pool;
    std::atomic<int> m_underWay{0};
};
