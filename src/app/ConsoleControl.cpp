#include "app/ConsoleControl.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace ConsoleControl {
namespace {

constexpr int consoleSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler only writes into this pipe; the event loop reads it.
int signalPipe[2] = {-1, -1};

void onConsoleSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void drainPipe()
{
    char buffer[64];
    while (::read(signalPipe[0], buffer, sizeof(buffer)) > 0) { }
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

void watch(QCoreApplication& application)
{
    if (signalPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        drainPipe();
        QCoreApplication::exit(0);
    });
}

}
