#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The server executable as a child process, checked from the outside through its console output,
// its files and its exit.
//
// Every process runs in a sandbox folder: HOME, XDG_DATA_HOME (so the default log folder),
// XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR point into it. TMPDIR matters most: the
// single-instance socket and semaphore key live there, so processes of one sandbox meet each
// other as on one machine, while tests running in parallel never do. MARVESSA_TEST_SERVER_BINARY,
// when set, names another build's server to run in place of this one's.
class ServerProcess {
public:
    // The DB_ variables of the test process are passed on (a TestDatabase sets them).
    explicit ServerProcess(const QString& sandboxFolder);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    void setVariable(const QString& name, const QString& value);
    // Another build's server executable instead of this build's (to record an earlier build's answers).
    void setBinary(const QString& path) { m_binary = path; }
    void removeDatabaseVariables();
    // The open-file limit many services are started with, soft and hard.
    static constexpr int serviceOpenFileLimit = 1024;

    // The process starts with this open-file limit, soft and hard (0: the test's own).
    void setOpenFileLimit(int limit) { m_openFileLimit = limit; }
    // The console output goes nowhere (output() stays empty): a server that logs much never waits
    // for the test to read it. Its log files tell what it did.
    void discardConsole();

    void start(const QStringList& arguments = {});
    // Console output (stdout and stderr) so far.
    QString output();
    // Waits until the output holds the text (at least `times` times); false at the deadline or
    // when the process ended without it.
    bool waitForOutput(const QString& text, int timeoutMs = 30000, int times = 1);
    bool waitForExit(int timeoutMs = 30000);
    void sendSignal(int signalNumber) const;

    qint64 processId() const { return m_process.processId(); }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Descriptors the process holds now (links to sockets and eventfds count); -1 when it is gone.
    int openDescriptors() const;
    // The log folder the server uses before its settings are loaded.
    QString defaultLogFolder() const;
    // The text of the server's log files in the folder.
    static QString readLogs(const QString& folder);

private:
    QString m_sandbox;
    QProcess m_process;
    QString m_output;
    QString m_binary;
    int m_openFileLimit = 0;
};
