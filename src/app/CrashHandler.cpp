#include "app/CrashHandler.h"

#include "core/ApplicationInfo.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

// Everything below the installation runs inside a signal handler, so it only uses
// async-signal-safe calls on memory prepared beforehand.
namespace CrashHandler {
namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t maxPathLength = 4096;
constexpr int maxFrames = 128;

struct CrashState {
    // Two path buffers, so that moving the dump file never changes the one a crash may be reading.
    char paths[2][maxPathLength] = {};
    std::atomic<int> currentPath{0};
    char banner[512] = {};
    std::atomic_flag dumping = ATOMIC_FLAG_INIT;
    // A stack of its own for the handler, so that a stack overflow of the main thread is dumped too.
    // Aligned as a stack is: AddressSanitizer unpoisons it at every call that does not return (an
    // exit, a throw) and requires the alignment of its shadow.
    alignas(16) char alternateStack[64 * 1024] = {};
};

CrashState& crashState()
{
    static CrashState instance;
    return instance;
}

void writeText(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(fd, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

// Decimal or hexadecimal digits of a number into the buffer, which must hold 24 characters.
const char* formatNumber(char* buffer, unsigned long long value, unsigned base)
{
    char* end = buffer + 23;
    *end = '\0';
    char* digits = end;
    do {
        *--digits = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    return digits;
}

void writeNumber(int fd, unsigned long long value, unsigned base = 10)
{
    char buffer[24];
    if (base == 16)
        writeText(fd, "0x");
    writeText(fd, formatNumber(buffer, value, base));
}

const char* signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void writeDump(int fd, int signalNumber, const siginfo_t* info)
{
    writeText(fd, crashState().banner);
    writeText(fd, "process ");
    writeNumber(fd, static_cast<unsigned long long>(::getpid()));
    writeText(fd, ", thread ");
    writeNumber(fd, static_cast<unsigned long long>(::syscall(SYS_gettid)));
    writeText(fd, "\nsignal ");
    writeNumber(fd, static_cast<unsigned long long>(signalNumber));
    writeText(fd, " (");
    writeText(fd, signalName(signalNumber));
    writeText(fd, "), code ");
    writeNumber(fd, static_cast<unsigned long long>(static_cast<unsigned>(info ? info->si_code : 0)));
    writeText(fd, ", address ");
    writeNumber(fd, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
    writeText(fd, "\nbacktrace:\n");
    void* frames[maxFrames];
    backtrace_symbols_fd(frames, backtrace(frames, maxFrames), fd);
}

// Messages on standard output, as the console shows them.
void writeDumpFile(int signalNumber, const siginfo_t* info)
{
    writeText(STDOUT_FILENO, "exception\n");
    CrashState& s = crashState();
    const int fd = ::open(s.paths[s.currentPath.load()], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        writeText(STDOUT_FILENO, "can't create dump file. Error code ");
        writeNumber(STDOUT_FILENO, static_cast<unsigned long long>(errno & 0xFFFF));
        writeText(STDOUT_FILENO, "\n");
        return;
    }
    writeText(STDOUT_FILENO, "writing dump...\n");
    writeDump(fd, signalNumber, info);
    if (::fsync(fd) == 0 || errno == EINVAL) {
        writeText(STDOUT_FILENO, "done\n");
    } else {
        writeText(STDOUT_FILENO, "failed(code=");
        writeNumber(STDOUT_FILENO, static_cast<unsigned long long>(errno & 0xFFFF));
        writeText(STDOUT_FILENO, ")\n");
    }
    ::close(fd);
}

// Ends the process with the signal's own default action, so that its exit status tells the cause.
[[noreturn]] void endWithSignal(int signalNumber)
{
    std::signal(signalNumber, SIG_DFL);
    sigset_t pending;
    sigemptyset(&pending);
    sigaddset(&pending, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &pending, nullptr);
    std::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

void onFatalSignal(int signalNumber, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    if (crashState().dumping.test_and_set()) {
        // Another thread writes the dump and ends the process.
        for (;;)
            ::pause();
    }
    writeDumpFile(signalNumber, info);
    errno = savedErrno;
    endWithSignal(signalNumber);
}

void storePath(const QString& dumpFilePath)
{
    CrashState& s = crashState();
    const QByteArray encoded = QFile::encodeName(QDir::cleanPath(QFileInfo(dumpFilePath).absoluteFilePath()));
    const int next = 1 - s.currentPath.load();
    const size_t length = std::min(static_cast<size_t>(encoded.size()), maxPathLength - 1);
    std::memcpy(s.paths[next], encoded.constData(), length);
    s.paths[next][length] = '\0';
    s.currentPath.store(next);
}

}  // namespace

QString dumpFileFor(const QString& logFolder)
{
    const QString configured = qEnvironmentVariable("MARVESSA_CRASH_DUMP");
    return configured.isEmpty() ? logFolder + QStringLiteral("/crash.dmp") : configured;
}

void install(const QString& dumpFilePath)
{
    CrashState& s = crashState();
    storePath(dumpFilePath);
    const QByteArray banner
        = (ApplicationInfo::applicationName() + QLatin1Char(' ') + ApplicationInfo::versionText() + QLatin1Char('\n'))
              .toUtf8();
    std::strncpy(s.banner, banner.constData(), sizeof(s.banner) - 1);

    // The first backtrace loads the unwinder, which must not happen inside the handler.
    void* frame[1];
    backtrace(frame, 1);

    stack_t alternate{};
    alternate.ss_sp = s.alternateStack;
    alternate.ss_size = sizeof(s.alternateStack);
    sigaltstack(&alternate, nullptr);

    struct sigaction action { };
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // A second fault while the dump is written ends the process at once instead of nesting.
    for (int signalNumber : fatalSignals)
        sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : fatalSignals)
        sigaction(signalNumber, &action, nullptr);
}

void setDumpFilePath(const QString& dumpFilePath)
{
    storePath(dumpFilePath);
}

QString dumpFilePath()
{
    const CrashState& s = crashState();
    return QFile::decodeName(s.paths[s.currentPath.load()]);
}

}
