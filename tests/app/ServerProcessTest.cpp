/*
 * Runs the server as a separate process in a temporary sandbox and judges it from outside, by its
 * output, exit status and files. The command line cases expect an exact output and exit code. The
 * other tests bring up a server without database parameters, which stays idle, and then signal it,
 * hold one of its threads or start rivals beside it. Servers given the same sandbox path compete
 * to be the primary instance, so startIdle has to return for the first before the next one starts.
 */
#include "support/HeldThread.h"
#include "support/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Compared with the whole output of the process, so it has to change together with the server's
// version.
const QString versionLine = QStringLiteral("Application Version: 2.11.2.4303 (4508c14c)\n");
// Expected once for each unknown key: "--help x" gives it twice, and "-x -v" gives it once,
// followed by the version line.
const QString keyList = QStringLiteral("Invalid key.\n"
                                       "Available keys:\n"
                                       "  -v, --version  Display application version information\n"
                                       "\n");
// A second instance prints this too. Tests that need a working primary therefore also wait for
// missingDatabaseError.
const QString startBanner = QStringLiteral("********************** Server started ***********************");
const QString shutdownLine = QStringLiteral("Shutting down the server");
const QString secondInstanceMessage = QStringLiteral("already running");
const QString missingDatabaseError
    = QStringLiteral("[ERROR] Main: Database connection parameters are not specified. Please specify them and restart "
                     "the service.");

struct CommandLineCase {
    const char* name;
    QStringList arguments;
    QString output;
    // 0 if a version key is among the arguments, even beside an unknown one; 1 if all of them are
    // unknown.
    int exitCode;
};

// GoogleTest finds this overload by the argument's type and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const CommandLineCase& command, std::ostream* out)
{
    *out << command.name;
}

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {
protected:
    QTemporaryDir m_sandbox;
};

// Processes of one sandbox see each other as instances on one machine.
class ServerInstanceTest : public testing::Test {
protected:
    // Starts a server without database parameters, which stays up idle, and waits until it has
    // decided whether it is the primary instance.
    void startIdle(ServerProcess& server)
    {
        // A process gets its environment at launch, so the variables have to go before start.
        server.removeDatabaseVariables();
        server.start();
        ASSERT_TRUE(server.waitForOutput(startBanner)) << server.output().toStdString();
    }

    static void expectSecondInstance(ServerProcess& server)
    {
        // The wait comes first because the exit code is settled, and the absence of a text means
        // something, only once the process has ended.
        ASSERT_TRUE(server.waitForExit());
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.exitCode(), 0);
        EXPECT_TRUE(server.output().contains(secondInstanceMessage)) << server.output().toStdString();
        EXPECT_TRUE(server.output().contains(shutdownLine));
        EXPECT_FALSE(server.output().contains(missingDatabaseError));
    }

    static void expectOrderlyExit(ServerProcess& server, int signalNumber)
    {
        server.sendSignal(signalNumber);
        expectOrderlyEnd(server);
    }

    // Kept apart from sending the signal for the test that must release a held thread between the
    // signal and these checks.
    static void expectOrderlyEnd(ServerProcess& server)
    {
        ASSERT_TRUE(server.waitForExit());
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.exitCode(), 0);
        EXPECT_TRUE(server.output().contains(shutdownLine)) << server.output().toStdString();
        // Qt prints this when a QThread object is destroyed while its thread still runs.
        EXPECT_FALSE(server.output().contains(QStringLiteral("QThread: Destroyed while thread")));
        // A thread ended by force unwinds through Qt: Qt says so, or the process aborts.
        EXPECT_FALSE(server.output().contains(QStringLiteral("Qt has caught an exception")))
            << server.output().toStdString();
        EXPECT_FALSE(server.output().contains(QStringLiteral("terminate called"))) << server.output().toStdString();
    }

    QTemporaryDir m_sandbox;
};

class ConsoleSignalTest : public ServerInstanceTest, public testing::WithParamInterface<int> { };
class CrashDumpTest : public ServerInstanceTest, public testing::WithParamInterface<bool> { };

}  // namespace

TEST_P(CommandLineTest, AnswersAndEnds)
{
    ServerProcess server(m_sandbox.path());
    server.start(GetParam().arguments);
    ASSERT_TRUE(server.waitForExit());
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), GetParam().exitCode);
    EXPECT_EQ(server.output(), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CommandLineTest,
    testing::Values(
        CommandLineCase{"ShortVersion", {QStringLiteral("-v")}, versionLine, 0},
        CommandLineCase{"LongVersion", {QStringLiteral("--version")}, versionLine, 0},
        CommandLineCase{"VersionThenUnknown", {QStringLiteral("--version"), QStringLiteral("-x")}, versionLine, 0},
        CommandLineCase{"UnknownThenVersion", {QStringLiteral("-x"), QStringLiteral("-v")}, keyList + versionLine, 0},
        CommandLineCase{"Unknown", {QStringLiteral("-x")}, keyList, 1},
        CommandLineCase{"KeysAreCaseSensitive", {QStringLiteral("-V")}, keyList, 1},
        CommandLineCase{"TwoUnknown", {QStringLiteral("--help"), QStringLiteral("x")}, keyList + keyList, 1}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

TEST_F(ServerInstanceTest, WithoutDatabaseParametersLogsOnceAndStaysIdle)
{
    ServerProcess server(m_sandbox.path());
    startIdle(server);
    ASSERT_TRUE(server.waitForOutput(missingDatabaseError)) << server.output().toStdString();
    EXPECT_TRUE(server.isRunning());
    expectOrderlyExit(server, SIGTERM);
    // Counted after the exit, when no more output can follow, so 1 shows that the idle server did
    // not repeat the error.
    EXPECT_EQ(server.output().count(missingDatabaseError), 1);
    EXPECT_FALSE(server.output().contains(QStringLiteral("Settings loaded from DB")));
    EXPECT_TRUE(QFile::exists(server.defaultLogFolder()));
}

TEST_F(ServerInstanceTest, SecondInstanceEndsWhileTheFirstRuns)
{
    ServerProcess first(m_sandbox.path());
    startIdle(first);

    ServerProcess second(m_sandbox.path());
    second.start();
    expectSecondInstance(second);
    EXPECT_TRUE(second.output().contains(startBanner));
    EXPECT_TRUE(first.isRunning());

    expectOrderlyExit(first, SIGTERM);

    // After an orderly exit the place of the primary is free again: the third server gets as far
    // as the database error, which the second never logged.
    ServerProcess third(m_sandbox.path());
    startIdle(third);
    EXPECT_TRUE(third.waitForOutput(missingDatabaseError));
    expectOrderlyExit(third, SIGTERM);
}

TEST_F(ServerInstanceTest, KilledPrimaryLeavesNoStaleGuard)
{
    ServerProcess killed(m_sandbox.path());
    startIdle(killed);
    killed.sendSignal(SIGKILL);
    ASSERT_TRUE(killed.waitForExit());
    // SIGKILL cannot be caught, so the server had no chance to clean up. This makes sure the guard
    // file really was left behind; without it the successor would have nothing stale to overcome.
    ASSERT_TRUE(QFileInfo::exists(m_sandbox.filePath(QStringLiteral("tmp/PACS_LOCAL_SERVER"))));

    ServerProcess successor(m_sandbox.path());
    startIdle(successor);
    ASSERT_TRUE(successor.waitForOutput(missingDatabaseError)) << successor.output().toStdString();

    // The successor serves the guard: a further start is a second instance.
    ServerProcess latecomer(m_sandbox.path());
    latecomer.start();
    expectSecondInstance(latecomer);

    expectOrderlyExit(successor, SIGTERM);
}

TEST_F(ServerInstanceTest, StopWaitsForTheSingleInstanceListenerHoweverLongItTakes)
{
    ServerProcess server(m_sandbox.path());
    startIdle(server);
    ASSERT_TRUE(server.waitForOutput(missingDatabaseError)) << server.output().toStdString();
    // The listener's thread stands still, as on a machine too loaded to run it, for well over the
    // half second a stop once gave it before ending it by force (which aborted the process).
    HeldThread listener(server.processId(), QStringLiteral("LocalServer"));
    ASSERT_TRUE(listener.held()) << listener.error().toStdString();
    server.sendSignal(SIGTERM);
    ASSERT_TRUE(server.waitForOutput(shutdownLine)) << server.output().toStdString();
    // The shutdown line has already appeared, so the full 2 seconds fall within the stop, four
    // times the half second named above.
    QThread::sleep(2);
    // Has to come before expectOrderlyEnd, which waits for an exit that the held thread delays.
    listener.release();
    expectOrderlyEnd(server);
}

TEST_P(ConsoleSignalTest, EndsInOrderWithExitCodeZero)
{
    ServerProcess server(m_sandbox.path());
    startIdle(server);
    ASSERT_TRUE(server.waitForOutput(missingDatabaseError));
    // By default each of these signals kills a process, which QProcess reports as CrashExit; a
    // normal exit with code 0 shows that the server handles them itself.
    expectOrderlyExit(server, GetParam());
}

// sigabbrev_np, a GNU extension, gives the signal name without its prefix, so the case for SIGINT
// is named INT.
INSTANTIATE_TEST_SUITE_P(Signals, ConsoleSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// Without MARVESSA_CRASH_DUMP the dump goes beside the logs; with it, to the file it names.
TEST_P(CrashDumpTest, CrashWritesTheDumpAndEndsWithTheSignal)
{
    ServerProcess server(m_sandbox.path());
    const bool configured = GetParam();
    const QString dumpFile = configured ? m_sandbox.filePath(QStringLiteral("dumps/server.dmp"))
                                        : server.defaultLogFolder() + QStringLiteral("/crash.dmp");
    // The variable must be set before startIdle launches the process, and the folder is made here
    // so that it exists when the dump is written.
    if (configured) {
        QDir().mkpath(m_sandbox.filePath(QStringLiteral("dumps")));
        server.setVariable(QStringLiteral("MARVESSA_CRASH_DUMP"), dumpFile);
    }
    startIdle(server);
    ASSERT_TRUE(server.waitForOutput(missingDatabaseError));
    server.sendSignal(SIGSEGV);
    ASSERT_TRUE(server.waitForExit());
    // CrashExit means that the process was ended by a signal, so writing the dump must not turn
    // the crash into an ordinary exit.
    EXPECT_EQ(server.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(server.output().contains(QStringLiteral("exception\nwriting dump...\ndone\n")))
        << server.output().toStdString();

    QFile dump(dumpFile);
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(dump.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("signal 11 (SIGSEGV)"))) << text.toStdString();
    // Takes everything after the first "backtrace:" line, so the executable's name has to appear
    // in the frames and not just in the header. Without that line the section is empty and the
    // check fails.
    const QString backtrace = text.section(QStringLiteral("backtrace:\n"), 1);
    EXPECT_TRUE(backtrace.contains(QStringLiteral("marvessa-dicom-server"))) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(DumpFile, CrashDumpTest, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "Configured" : "BesideTheLogs");
});
