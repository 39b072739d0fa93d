#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <memory>
#include <vector>

class QProcess;

// One run of a DCMTK command-line tool as a DICOM peer.
struct ToolResult {
    bool finished = false;
    int exitCode = -1;
    // stdout and stderr together
    QString output;
};

// The environment of the tools: the test's own, with Nagle's algorithm off on the tool's side
// so that timings show the server alone.
QProcessEnvironment toolEnvironment();

// How long a tool's run may take when the server is to answer it at once (accept, refuse or close
// it): a loaded machine's slowest start of a tool and answer stays well under it, while a peer kept
// waiting for one of the server's time-outs (30 s) goes far beyond it.
constexpr qint64 promptAnswerMs = 10000;

ToolResult runTool(const QString& program, const QStringList& arguments, int timeoutMs = 60000);

// Several tool runs at once.
class ToolBatch {
public:
    ~ToolBatch();
    void start(const QString& program, const QStringList& arguments);
    // Waits for every run; results in start order.
    std::vector<ToolResult> waitForAll(int timeoutMs = 60000);
    // Whether any run has not ended, as far as the event loop has seen.
    bool anyRunning() const;

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The DIMSE statuses of the responses a tool run with -d (debug output) received, in order.
QVector<quint16> responseStatuses(const ToolResult& result);

// An echo with these echoscu arguments tried again and again, about three times a second (while a
// flood lasts): how often it was answered within `timeoutMs`, and how each of the others ended (the
// tool's last line: refused, rejected or closed by the server, or its own wait for an answer ran
// out), or that it was still waiting after `timeoutMs`.
struct EchoesTried {
    int answered = 0;
    QStringList failures;
};
EchoesTried tryEchoes(const QStringList& arguments, int tries, int timeoutMs = 60000);

// echoscu arguments for a C-ECHO from callingAe to calledAe on the loopback port.
QStringList echoArguments(const QString& callingAe, const QString& calledAe, quint16 port);
