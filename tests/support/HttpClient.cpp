/*
 * Runs the curl program to make HTTP requests and turns what it prints into a status, headers and
 * a body. A call is first translated to curl arguments, which then go either to a run of their own
 * or, with others, to one shared run. Both ways end in the same parser, which expects a head, a
 * blank line and the body, so the shared run joins its head and body files into that form first. A
 * request that yields no complete head gives an answer with status 0.
 */
#include "support/HttpClient.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

constexpr int curlTimeoutMs = 60000;

QByteArray httpClientFileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where the final answer begins: curl -i shows interim ones ("100 Continue") before it.
int finalAnswerStart(const QByteArray& output)
{
    int start = 0;
    // The character after the first space is the status code's first digit. For "HTTP/1.1 100
    // Continue", a blank line and "HTTP/1.1 200 OK", the first head ends at 21, so start moves to
    // 25, where the digit is 2 and the loop stops.
    while (output.mid(start, 5) == "HTTP/" && output.mid(output.indexOf(' ', start) + 1, 1) == "1") {
        const int end = output.indexOf("\r\n\r\n", start);
        if (end < 0)
            break;
        start = end + 4;
    }
    return start;
}

HttpAnswer parse(const QByteArray& curlOutput)
{
    HttpAnswer answer;
    const QByteArray output = curlOutput.mid(finalAnswerStart(curlOutput));
    const int headEnd = output.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return answer;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes
    // below. "HTTP/1.1 404 Not Found" gives 404 as its second word; a missing or unreadable number
    // gives 0.
    const QList<QByteArray> lines = output.left(headEnd).split('\n');
    answer.status = lines.first().split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        // A line with no colon, or with nothing before it, is no header and is skipped. Repeated
        // headers are all kept, as the map takes several values for a name.
        if (colon > 0)
            answer.headers.insert(QString::fromLatin1(line.left(colon)).toLower(),
                                  QString::fromUtf8(line.mid(colon + 1).trimmed()));
    }
    answer.body = output.mid(headEnd + 4);
    return answer;
}

QStringList curlArgumentsOf(const HttpCall& call)
{
    // curl waits for the announced body after "-X HEAD"; its own HEAD request doesn't.
    const QStringList method = call.method == QLatin1String("HEAD") ? QStringList{QStringLiteral("--head")}
                                                                    : QStringList{QStringLiteral("-X"), call.method};
    QStringList arguments = QStringList{QStringLiteral("--interface"), call.from} + method + call.options;
    for (const QString& header : call.headers)
        arguments << QStringLiteral("-H") << header;
    // The empty "Expect:" keeps curl from asking for a "100 Continue" before it sends a large
    // body. The binary form sends the file's bytes unchanged, line breaks included.
    if (!call.bodyFile.isEmpty())
        arguments << QStringLiteral("-H") << QStringLiteral("Expect:") << QStringLiteral("--data-binary")
                  << QLatin1Char('@') + call.bodyFile;
    arguments << call.url;
    return arguments;
}

}  // namespace

HttpAnswer send(const HttpCall& call)
{
    return curl(curlArgumentsOf(call));
}

std::vector<HttpAnswer> sendEach(const std::vector<HttpCall>& calls)
{
    std::vector<QStringList> requests;
    for (const HttpCall& call : calls)
        requests.push_back(curlArgumentsOf(call));
    return curlEach(requests);
}

HttpAnswer curl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-i")} + arguments);
    // This is also false when curl could not be started, so both cases give the empty answer.
    if (!process.waitForFinished(curlTimeoutMs))
        return {};
    return parse(process.readAllStandardOutput());
}

std::vector<HttpAnswer> curlEach(const std::vector<QStringList>& requests)
{
    // Sized up front, so that every early return still hands back one answer per request, in the
    // callers' order.
    std::vector<HttpAnswer> answers(requests.size());
    QTemporaryDir dir;
    if (requests.empty() || !dir.isValid())
        return answers;
    // Each request writes its head and body to files of its own, read as curl -i would print them.
    QStringList arguments;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // curl starts a fresh set of options after --next, so the output files have to be named
        // again for each request.
        if (i > 0)
            arguments << QStringLiteral("--next");
        arguments << QStringLiteral("-s") << QStringLiteral("-D") << dir.filePath(QStringLiteral("head%1").arg(i))
                  << QStringLiteral("-o") << dir.filePath(QStringLiteral("body%1").arg(i)) << requests[i];
    }
    QProcess process;
    process.start(QStringLiteral("curl"), arguments);
    // The limit covers the whole run, not each request: three requests may take 180000 ms
    // together.
    if (!process.waitForFinished(curlTimeoutMs * static_cast<int>(requests.size())))
        return answers;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const QByteArray head = httpClientFileContent(dir.filePath(QStringLiteral("head%1").arg(i)));
        // curl writes the answer to a HEAD request, its head alone, to the output file too.
        const bool headOnly = requests[i].contains(QStringLiteral("--head"));
        // A file curl never wrote reads as empty, so a failed request parses to an empty answer
        // without shifting the others.
        answers[i] = parse(
            head + (headOnly ? QByteArray() : httpClientFileContent(dir.filePath(QStringLiteral("body%1").arg(i)))));
    }
    return answers;
}

QByteArray withFixedBoundary(const HttpAnswer& answer)
{
    // The match ends at a quote or semicolon: boundary="abc"; type=x gives abc, quoted or not.
    static const QRegularExpression boundary(QStringLiteral("boundary=\"?([^\";]+)"));
    const QString text = boundary.match(answer.header(QStringLiteral("content-type"))).captured(1);
    QByteArray body = answer.body;
    return text.isEmpty() ? body : body.replace(text.toLatin1(), "BOUNDARY");
}
