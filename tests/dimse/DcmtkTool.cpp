/*
 * Runs DCMTK command-line tools as child processes and turns each run into a ToolResult. Single
 * runs and batches share one path: startProcess launches the tool, then finish waits for it, kills
 * it if need be and reads its exit code and output. A batch separates the two steps, so its tools
 * run side by side until waitForAll collects them.
 */
#include "DcmtkTool.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TCP_NODELAY"), QStringLiteral("1"));
    // An inherited DCMDICTPATH would make the tools load the data dictionary it names instead of
    // their default.
    environment.remove(QStringLiteral("DCMDICTPATH"));
    return environment;
}

namespace {

std::unique_ptr<QProcess> startProcess(const QString& program, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    // Both settings take effect only at start, so they come first; a failed launch shows up later,
    // in ended.
    process->setProcessEnvironment(toolEnvironment());
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    return process;
}

// QProcess::waitForFinished answers false for a tool whose end the event loop has already seen, so
// the state is asked first; a tool that never started has not finished.
bool ended(QProcess& process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return process.error() != QProcess::FailedToStart;
    return process.waitForFinished(timeoutMs);
}

// A crash counts as not finished, like a timeout or a failed start. Check finished before
// exitCode, which can be 0 for a tool that never started.
ToolResult finish(QProcess& process, int timeoutMs)
{
    ToolResult result;
    result.finished = ended(process, timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

}

ToolResult runTool(const QString& program, const QStringList& arguments, int timeoutMs)
{
    const auto process = startProcess(program, arguments);
    return finish(*process, timeoutMs);
}

ToolBatch::~ToolBatch()
{
    for (const auto& process : m_processes) {
        process->kill();
        process->waitForFinished();
    }
}

void ToolBatch::start(const QString& program, const QStringList& arguments)
{
    m_processes.push_back(startProcess(program, arguments));
}

std::vector<ToolResult> ToolBatch::waitForAll(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    std::vector<ToolResult> results;
    // All runs share one deadline: with 10000 ms, a first run taking 7000 leaves 3000 for the
    // second. Once it has passed, each still gets 1 ms, enough to notice a tool that has already
    // ended.
    for (const auto& process : m_processes)
        results.push_back(finish(*process, std::max<qint64>(1, deadline.remainingTime())));
    return results;
}

bool ToolBatch::anyRunning() const
{
    return std::any_of(m_processes.begin(), m_processes.end(),
                       [](const auto& process) { return process->state() != QProcess::NotRunning; });
}

QVector<quint16> responseStatuses(const ToolResult& result)
{
    // The tools' dump of each received response has the line "DIMSE Status : 0x<hex>: <text>".
    static const QRegularExpression statusLine(QStringLiteral("DIMSE Status\\s*: 0x([0-9a-fA-F]{4})"));
    // Four hex digits always fit a quint16, so the conversion needs no check: 0xa700 gives 42752.
    QVector<quint16> statuses;
    QRegularExpressionMatchIterator matches = statusLine.globalMatch(result.output);
    while (matches.hasNext())
        statuses << matches.next().captured(1).toUShort(nullptr, 16);
    return statuses;
}

EchoesTried tryEchoes(const QStringList& arguments, int tries, int timeoutMs)
{
    EchoesTried tried;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const ToolResult echo = runTool(QStringLiteral("echoscu"), arguments, timeoutMs);
        // Each try adds either to answered or to failures, so together they make up tries.
        if (echo.finished && echo.exitCode == 0)
            ++tried.answered;
        else if (!echo.finished)
            tried.failures << QStringLiteral("no end within %1 ms").arg(timeoutMs);
        else
            tried.failures << echo.output.trimmed().split(QLatin1Char('\n')).last();
        QThread::msleep(300);
    }
    return tried;
}

QStringList echoArguments(const QString& callingAe, const QString& calledAe, quint16 port)
{
    // Options precede host and port, so callers can prepend more.
    return {QStringLiteral("-aet"), callingAe, QStringLiteral("-aec"), calledAe, QStringLiteral("127.0.0.1"),
            QString::number(port)};
}
