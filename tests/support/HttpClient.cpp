#include "support/HttpClient.h"

#include <QProcess>

namespace {

constexpr int curlTimeoutMs = 60000;

HttpAnswer parse(const QByteArray& output)
{
    HttpAnswer answer;
    const int headEnd = output.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return answer;
    const QList<QByteArray> lines = output.left(headEnd).split('\n');
    answer.status = lines.first().split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            answer.headers.insert(QString::fromLatin1(line.left(colon)).toLower(),
                                  QString::fromUtf8(line.mid(colon + 1).trimmed()));
    }
    answer.body = output.mid(headEnd + 4);
    return answer;
}

}  // namespace

HttpAnswer send(const HttpCall& call)
{
    QStringList arguments{QStringLiteral("--interface"), call.from, QStringLiteral("-X"), call.method};
    for (const QString& header : call.headers)
        arguments << QStringLiteral("-H") << header;
    if (!call.bodyFile.isEmpty())
        arguments << QStringLiteral("-H") << QStringLiteral("Expect:") << QStringLiteral("--data-binary")
                  << QLatin1Char('@') + call.bodyFile;
    arguments << call.url;
    return curl(arguments);
}

HttpAnswer curl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-i")} + arguments);
    if (!process.waitForFinished(curlTimeoutMs))
        return {};
    return parse(process.readAllStandardOutput());
}
