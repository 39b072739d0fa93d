#include "app/ConsoleControl.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ConsoleControl {
namespace {

constexpr int consoleSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Written by unwatch() rather than by a signal: the watching thread ends.
constexpr char endOfWatch = 0;

// The handler only writes into this pipe; the watching thread reads it.
int signalPipe[2] = {-1, -1};
std::thread watcher;

void onConsoleSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// The next byte of the pipe, waiting for it; a signal that interrupts the wait is read next time.
char nextByte()
{
    for (;;) {
        pollfd readable{signalPipe[0], POLLIN, 0};
        ::poll(&readable, 1, -1);
        char byte = endOfWatch;
        if (::read(signalPipe[0], &byte, 1) == 1)
            return byte;
    }
}

void watchSignals(const std::function<void()>& beginStop)
{
    while (nextByte() != endOfWatch) {
        beginStop();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
}

}  // namespace

void install()
{
    // A peer that closes its connection makes a write fail instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (signalPipe[0] >= 0)
        return;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action { };
    action.sa_handler = onConsoleSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : consoleSignals)
        sigaction(signalNumber, &action, nullptr);
}

void watch(std::function<void()> beginStop)
{
    if (signalPipe[0] < 0 || watcher.joinable())
        return;
    watcher = std::thread(watchSignals, std::move(beginStop));
}

void unwatch()
{
    if (!watcher.joinable())
        return;
    const char byte = endOfWatch;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    watcher.join();
}

}
