/*
 * Starts and stops one worker twice with a start step and a pass that both throw. The passes
 * record their thread in a vector guarded by a mutex; the test thread polls its size before it
 * stops each run, and at the end compares the recorded threads with its own.
 */
#include "core/BackgroundThread.h"

#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QMutex>
#include <QObject>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

// Whatever the start and the passes throw is logged and the passes go on; stopping gives the worker
// back to the stopping thread, from where it starts again.
TEST(BackgroundThreadTest, ThrowingPassesGoOnAndTheWorkerComesBackAtEachStop)
{
    LogCapture log;
    QObject worker;
    BackgroundThread thread(worker, QStringLiteral("Throwing worker"));
    QMutex mutex;
    std::vector<QThread*> passThreads;
    const auto passes = [&] {
        QMutexLocker lock(&mutex);
        return passThreads.size();
    };
    const BackgroundThread::Schedule schedule{[] { throw std::runtime_error("no start"); }, 5,
                                              [&] {
                                                  {
                                                      QMutexLocker lock(&mutex);
                                                      passThreads.push_back(QThread::currentThread());
                                                  }
                                                  // An int is no std::exception, so there is no
                                                  // message to log and the line says "unknown
                                                  // exception"; the start's runtime_error has its text
                                                  // logged.
                                                  throw 7;
                                              }};

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Entries of the first run stay in the vector, so the second must add two of its own: with
        // 5 recorded, it waits for 7.
        const size_t before = passes();
        thread.start(schedule);
        EXPECT_TRUE(waitUntil([&] { return passes() >= before + 2; }));
        thread.stop();
        EXPECT_FALSE(thread.isRunning());
        EXPECT_EQ(worker.thread(), QThread::currentThread());
    }
    EXPECT_EQ(log.count(QStringLiteral("Throwing worker: start failed: no start")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("Throwing worker: pass failed: unknown exception")));
    QMutexLocker lock(&mutex);
    for (QThread* passThread : passThreads)
        EXPECT_NE(passThread, QThread::currentThread());
}
