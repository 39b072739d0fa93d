#include "app/ConsoleControl.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

// The exit codes of the process below that tell what went wrong.
constexpr int stopNotBegun = 2;
constexpr int loopNotEnded = 3;

// SIGTERM comes while the application's thread is busy (it does not return to its event loop):
// the stop begins on another thread all the same, and the loop ends with code 0 once it runs.
[[noreturn]] void signalWhileTheApplicationThreadIsBusy()
{
    ConsoleControl::install();
    const std::thread::id applicationThread = std::this_thread::get_id();
    std::atomic<bool> begunElsewhere{false};
    ConsoleControl::watch([&] { begunElsewhere = std::this_thread::get_id() != applicationThread; });
    ::kill(::getpid(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!begunElsewhere && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(5);
    if (!begunElsewhere)
        std::_Exit(stopNotBegun);
    QTimer::singleShot(30000, [] { QCoreApplication::exit(loopNotEnded); });
    const int code = QCoreApplication::exec();
    ConsoleControl::unwatch();
    std::_Exit(code);
}

}  // namespace

TEST(ConsoleControlDeathTest, AStopBeginsWhileTheApplicationThreadIsBusy)
{
    EXPECT_EXIT(signalWhileTheApplicationThreadIsBusy(), testing::ExitedWithCode(0), "");
}
