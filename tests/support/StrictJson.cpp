/*
 * Pipes the text through a Python child process and turns its exit code and output into an empty
 * string or a reason.
 */
#include "support/StrictJson.h"

#include <QProcess>
#include <QStringList>

namespace {

const char* const strictReader = R"(import json, sys
def refuse(constant):
    raise ValueError("no JSON number: " + constant)
try:
    json.loads(sys.stdin.buffer.read(), parse_constant=refuse)
except ValueError as error:
    print(error)
    sys.exit(1)
)";

}  // namespace

QString StrictJson::problem(const QByteArray& text)
{
    QProcess reader;
    // Merged, so that a traceback on stderr reaches the message as well as what the script prints.
    reader.setProcessChannelMode(QProcess::MergedChannels);
    reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(strictReader)});
    if (!reader.waitForStarted())
        return QStringLiteral("python3 did not start");
    reader.write(text);
    // The script reads up to the end of its input: without this close it would wait until the
    // time-out.
    reader.closeWriteChannel();
    if (!reader.waitForFinished(60000))
        return QStringLiteral("python3 did not finish");
    if (reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0)
        return QString();
    return QString::fromUtf8(reader.readAll()).trimmed() + QStringLiteral(" in ") + QString::fromUtf8(text.left(2000));
}
