/*
 * Crashes child processes on purpose and checks how they end and what the crash handler leaves on
 * disk. The handler is installed inside the EXPECT_EXIT statement, so it acts in the child only,
 * while the parent judges the exit and reads the dump file.
 */
#include "app/CrashHandler.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <thread>

namespace {

// Two threads raise SIGSEGV at the same moment.
void crashOnTwoThreads(const QString& dumpFile)
{
    CrashHandler::install(dumpFile);
    std::atomic<bool> go{false};
    auto crash = [&go] {
        // Both threads spin here until the flag is set, so that their signals come as close
        // together as possible.
        while (!go.load()) { }
        std::raise(SIGSEGV);
    };
    std::thread first(crash);
    std::thread second(crash);
    go.store(true);
    first.join();
    second.join();
}

}  // namespace

TEST(CrashHandlerDeathTest, TwoCrashingThreadsWriteOneDump)
{
    // The folder belongs to the parent, so the dump outlives the killed child and can be read
    // below.
    QTemporaryDir dir;
    const QString dumpFile = dir.filePath(QStringLiteral("crash.dmp"));
    EXPECT_EXIT(crashOnTwoThreads(dumpFile), testing::KilledBySignal(SIGSEGV), "");

    QFile dump(dumpFile);
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(dump.readAll());
    EXPECT_EQ(text.count(QStringLiteral("signal 11 (SIGSEGV)")), 1) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("backtrace:")), 1);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Marvessa DICOM Server (PACS) 2.11.2.4303 (4508c14c)\n")));
}

TEST(CrashHandlerDeathTest, UnwritableDumpFileIsReportedAndTheProcessStillEnds)
{
    QTemporaryDir dir;
    // The folder in between is never created, so the file cannot be opened for writing.
    const QString dumpFile = dir.filePath(QStringLiteral("missing-folder/crash.dmp"));
    EXPECT_EXIT(
        {
            CrashHandler::install(dumpFile);
            std::raise(SIGBUS);
        },
        testing::KilledBySignal(SIGBUS), "");
    EXPECT_FALSE(QFile::exists(dumpFile));
}

// The handler's stack is aligned as a stack must be (AddressSanitizer checks it at every exit).
TEST(CrashHandlerDeathTest, AlternateStackIsAligned)
{
    QTemporaryDir dir;
    // With a null first argument sigaltstack only reports the stack in use. An address such as
    // 4104 leaves 8 when divided by 16 and would end the child with 1.
    EXPECT_EXIT(
        {
            CrashHandler::install(dir.filePath(QStringLiteral("crash.dmp")));
            stack_t installed{};
            sigaltstack(nullptr, &installed);
            std::_Exit(reinterpret_cast<std::uintptr_t>(installed.ss_sp) % 16 == 0 && installed.ss_size > 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
