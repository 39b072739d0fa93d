/*
 * Checks how long an address must wait after failed logins and what ends a streak of failures. The
 * first test asks the pure delay function; the others drive a throttle whose clock is a fixture
 * member, so time moves only when a test advances it and nothing sleeps. Beginning an attempt
 * counts it as failed until a success is recorded.
 */
#include "api/LoginThrottle.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

TEST(LoginThrottleTest, DelayGrowsTwofoldAfterTheFreeFailuresUpToTheLongest)
{
    // The fifth failure costs 1 second and each further one doubles it, so 13 failures give 2^8 =
    // 256. The next would give 512 and is cut to 300; 1000 shows that a huge count stays at that
    // limit.
    const std::pair<int, qint64> delays[] = {{0, 0}, {4, 0}, {5, 1}, {6, 2}, {7, 4}, {13, 256}, {14, 300}, {1000, 300}};
    for (const auto& [failures, seconds] : delays)
        EXPECT_EQ(LoginThrottle::delayAfter(failures), seconds) << failures;
}

namespace {

const QString attacker = QStringLiteral("10.0.0.66");

class LoginThrottleClockTest : public testing::Test {
protected:
    // No success is recorded here, so each attempt that begins stays counted as a failure. With
    // the clock still, the fifth starts a delay and later calls are refused.
    void fail(int times)
    {
        for (int i = 0; i < times; ++i)
            m_throttle.beginAttempt(attacker);
    }
    void advance(int seconds) { m_now = m_now.addSecs(seconds); }

    QDateTime m_now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    // The lambda reads m_now through this at each call, so advance() works on a throttle that
    // already exists.
    LoginThrottle m_throttle{[this] { return m_now; }};
};

}  // namespace

TEST_F(LoginThrottleClockTest, TheAddressWaitsOutItsDelay)
{
    fail(4);
    EXPECT_EQ(m_throttle.secondsToWait(attacker), 0);
    fail(1);
    EXPECT_EQ(m_throttle.secondsToWait(attacker), 1);
    EXPECT_EQ(m_throttle.secondsToWait(QStringLiteral("10.0.0.7")), 0);
    advance(1);
    EXPECT_EQ(m_throttle.secondsToWait(attacker), 0);
    // The 1 second delay has passed, so this sixth attempt begins and the wait becomes 2 seconds.
    fail(1);
    EXPECT_EQ(m_throttle.secondsToWait(attacker), 2);
    advance(1);
    EXPECT_EQ(m_throttle.secondsToWait(attacker), 1);
}

TEST_F(LoginThrottleClockTest, ASuccessOrAQuietMinuteEndsTheStreak)
{
    fail(6);
    m_throttle.recordSuccess(attacker);
    EXPECT_EQ(m_throttle.secondsToWait(attacker), 0);
    fail(5);
    EXPECT_EQ(m_throttle.secondsToWait(attacker), 1);

    // Failures a minute apart (after the delay) never add up.
    advance(1 + LoginThrottle::streakGapSeconds + 1);
    // More than the gap has passed since the delay ended, so this failure is the first of a new
    // streak; the three after it make four, all free.
    fail(1);
    EXPECT_EQ(m_throttle.secondsToWait(attacker), 0);
    fail(3);
    EXPECT_EQ(m_throttle.secondsToWait(attacker), 0);
    // But failures within a minute of each other do.
    advance(LoginThrottle::streakGapSeconds - 1);
    // One second short of the gap the streak goes on, and this is its fifth failure.
    fail(1);
    EXPECT_EQ(m_throttle.secondsToWait(attacker), 1);
}

// Attempts at once from one address: only as many begin as the throttle lets pass in a row, however
// they interleave, and the refused ones don't lengthen the delay.
TEST_F(LoginThrottleClockTest, AttemptsAtOnceBeginNoMoreThanTheFreeOnes)
{
    // Eight threads of ten attempts add to this count at once, so it must be atomic.
    std::atomic<int> begun{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int thread = 0; thread < 8; ++thread) {
        threads.emplace_back(QThread::create([this, &begun] {
            for (int attempt = 0; attempt < 10; ++attempt)
                begun += m_throttle.beginAttempt(attacker) == 0 ? 1 : 0;
        }));
        threads.back()->start();
    }
    // Every thread must end before the count is read and before begun and the fixture go out of
    // scope.
    for (const auto& thread : threads)
        thread->wait();
    EXPECT_EQ(begun.load(), LoginThrottle::freeFailures + 1);
    EXPECT_EQ(m_throttle.secondsToWait(attacker), 1);
}
