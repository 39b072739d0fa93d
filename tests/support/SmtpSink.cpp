/*
 * Runs a Python mail server as a child process and reads what it leaves in a temporary folder. The
 * constructor waits for the script's "ready" line, and the script's files are the only way
 * messages come back: an .eml file with the text and a .json file with the envelope, both named by
 * number.
 */
#include "support/SmtpSink.h"

#include "support/FreePort.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace {

constexpr int startTimeoutMs = 30000;
constexpr int stopTimeoutMs = 10000;
const QString python = QStringLiteral("/usr/bin/python3");

QString supportScript(const char* name)
{
    return QStringLiteral("%1/tests/support/%2").arg(QString::fromUtf8(TestPaths::sourceDir), QString::fromUtf8(name));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

SmtpSink::SmtpSink(const Options& options)
{
    // The port is chosen here and passed to the script, so port() is known without asking it.
    m_port = freeTcpPort();
    QStringList arguments{supportScript("smtp_sink.py"), QString::number(m_port), m_folder.path()};
    if (!options.user.isEmpty())
        arguments << QStringLiteral("--user") << options.user << QStringLiteral("--password") << options.password;
    if (!options.certFile.isEmpty())
        arguments << QStringLiteral("--tls-cert") << options.certFile << QStringLiteral("--tls-key") << options.keyFile;
    if (options.failFirst > 0)
        arguments << QStringLiteral("--fail-first") << QString::number(options.failFirst);
    // The script's errors show up in the test's own error output, while standard output stays
    // readable for the "ready" line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(python, arguments);
    // Any failed step leaves isRunning() false: no start, no output within 30 seconds, or another
    // first line.
    m_running = m_process.waitForStarted() && m_process.waitForReadyRead(startTimeoutMs)
        && m_process.readLine().startsWith("ready");
}

SmtpSink::~SmtpSink()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The script may end by itself first; only after 10 seconds is it killed.
    m_process.terminate();
    if (!m_process.waitForFinished(stopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(stopTimeoutMs);
    }
}

QString SmtpSink::path(int number, const QString& extension) const
{
    return QStringLiteral("%1/%2.%3").arg(m_folder.path()).arg(number).arg(extension);
}

int SmtpSink::messageCount() const
{
    // A message counts once its envelope file is there.
    return QDir(m_folder.path()).entryList({QStringLiteral("*.json")}, QDir::Files).size();
}

bool SmtpSink::waitForMessages(int count, int timeoutMs) const
{
    return waitUntil([this, count] { return messageCount() >= count; }, timeoutMs);
}

QByteArray SmtpSink::message(int number) const
{
    // A message that doesn't exist gives empty bytes.
    return readAll(path(number, QStringLiteral("eml")));
}

QJsonObject SmtpSink::envelope(int number) const
{
    // A missing or unreadable envelope gives an empty object.
    return QJsonDocument::fromJson(readAll(path(number, QStringLiteral("json")))).object();
}

QJsonObject SmtpSink::mimeSummary(int number) const
{
    // A parser process of its own runs for each call; a timeout or output that isn't JSON gives an
    // empty object.
    QProcess parser;
    parser.start(python, {supportScript("mime_summary.py"), path(number, QStringLiteral("eml"))});
    if (!parser.waitForFinished(startTimeoutMs))
        return {};
    return QJsonDocument::fromJson(parser.readAllStandardOutput()).object();
}
