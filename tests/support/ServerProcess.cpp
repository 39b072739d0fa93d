/*
 * Runs the server as a child process with an environment that is put together in the constructor
 * and can be changed until start(). Console text moves from the pipe into m_output whenever
 * output() is called, and the waiting methods call it themselves. They also drive QProcess, so no
 * event loop is needed. What the server does beyond its console is read from its log files and
 * from /proc.
 */
#include "support/ServerProcess.h"

#include "support/TestPaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <csignal>

#include <sys/types.h>

namespace {

// The variables that removeDatabaseVariables() takes out of the environment inherited from the
// test.
const char* const databaseVariables[]
    = {"DB_ADDRESS", "DB_PORT", "DB_NAME", "DB_USER", "DB_PASSWORD", "DB_DRIVER_NAME", "DB_MAX_CONNECTION"};

QString sandboxPath(const QString& sandbox, const QString& name)
{
    const QString path = sandbox + QLatin1Char('/') + name;
    // An existing folder is fine, so several processes can share one sandbox.
    QDir().mkpath(path);
    // Only the owner gets access, which the XDG rules ask of XDG_RUNTIME_DIR.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

}  // namespace

ServerProcess::ServerProcess(const QString& sandboxFolder) : m_sandbox(sandboxFolder)
{
    // This is a copy taken now: variables that the test sets for itself later don't reach the
    // server, so a test database has to be set up before this object.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), sandboxPath(m_sandbox, QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), sandboxPath(m_sandbox, QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), sandboxPath(m_sandbox, QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandboxPath(m_sandbox, QStringLiteral("run")));
    environment.insert(QStringLiteral("TMPDIR"), sandboxPath(m_sandbox, QStringLiteral("tmp")));
    // A value in the test's own environment must not reach the server; a test that wants one uses
    // setVariable().
    environment.remove(QStringLiteral("MARVESSA_CRASH_DUMP"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ServerProcess::~ServerProcess()
{
    if (!isRunning())
        return;
    // A server still running gets no chance to shut down in order. A test that checks the shutdown
    // sends a signal and waits for the exit itself.
    m_process.kill();
    m_process.waitForFinished(10000);
}

void ServerProcess::setVariable(const QString& name, const QString& value)
{
    // QProcess hands out a copy, so the changed environment has to be set again. It counts from
    // the next start(); a running server keeps its own.
    QProcessEnvironment environment = m_process.processEnvironment();
    environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
}

void ServerProcess::removeDatabaseVariables()
{
    QProcessEnvironment environment = m_process.processEnvironment();
    for (const char* name : databaseVariables)
        environment.remove(QString::fromLatin1(name));
    m_process.setProcessEnvironment(environment);
}

void ServerProcess::discardConsole()
{
    // Standard error goes the same way, as the constructor merged the channels.
    m_process.setStandardOutputFile(QProcess::nullDevice());
}

void ServerProcess::start(const QStringList& arguments)
{
    // Text of an earlier run would otherwise satisfy waitForOutput() at once. For the binary,
    // setBinary() goes before the environment variable, and that before this build's path. A limit
    // of 1024 becomes "--nofile=1024:1024", soft and hard, and "--" keeps prlimit from reading the
    // server's arguments as its own.
    m_output.clear();
    // Another build's server may stand in, to compare how two builds treat the same files.
    const QString binary = !m_binary.isEmpty()
        ? m_binary
        : qEnvironmentVariable("MARVESSA_TEST_SERVER_BINARY", QString::fromUtf8(TestPaths::serverBinary));
    // prlimit sets the limit on itself and then becomes the server: the process id stays the server's.
    if (m_openFileLimit > 0)
        m_process.start(QStringLiteral("prlimit"),
                        QStringList{QStringLiteral("--nofile=%1:%1").arg(m_openFileLimit), QStringLiteral("--"), binary}
                            + arguments);
    else
        m_process.start(binary, arguments);
    // A failed start isn't reported here; isRunning() is false then.
    m_process.waitForStarted(10000);
}

QString ServerProcess::output()
{
    // readAll() empties the pipe's buffer, so the text is gathered in m_output and each call
    // returns all of it since start().
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
}

bool ServerProcess::waitForOutput(const QString& text, int timeoutMs, int times)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Counts in the whole output since start(), so text from before this call counts too. To wait
    // for a second occurrence, pass 2 as `times`.
    while (output().count(text) < times) {
        // The output is read once more, as the text may have come between the last reading and the
        // end of the process.
        if (deadline.hasExpired() || !isRunning())
            return output().count(text) >= times;
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

bool ServerProcess::waitForExit(int timeoutMs)
{
    // waitForFinished() returns false for a process that has already ended, so the state is asked
    // first.
    const bool finished = !isRunning() || m_process.waitForFinished(timeoutMs);
    output();
    return finished;
}

// Returns at once; waitForExit() tells when the server has ended after it.
void ServerProcess::sendSignal(int signalNumber) const
{
    ::kill(static_cast<pid_t>(m_process.processId()), signalNumber);
}

QString ServerProcess::defaultLogFolder() const
{
    // Lies below the folder that the constructor sets as XDG_DATA_HOME.
    return m_sandbox + QStringLiteral("/data/marvessa-dicom-server/logs");
}

QString ServerProcess::readLogs(const QString& folder)
{
    QString text;
    // QDir sorts by name, so the texts are joined in the order of the file names. A file that
    // can't be opened is left out, and a folder without logs gives an empty text.
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("dicom_server_*.log")}, QDir::Files);
    for (const QFileInfo& file : files) {
        QFile log(file.absoluteFilePath());
        if (log.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(log.readAll());
    }
    return text;
}

int ServerProcess::openDescriptors() const
{
    const QDir folder(QStringLiteral("/proc/%1/fd").arg(processId()));
    if (processId() <= 0 || !folder.exists())
        return -1;
    // The links of sockets and eventfds point to no existing path, and QDir lists such links only
    // with QDir::System.
    return folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size();
}
