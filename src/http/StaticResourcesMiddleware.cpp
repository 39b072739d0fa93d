/*
 * Maps a request's decoded path onto the root folder and answers with a file, or hands the request
 * on when none can be read. handle() refuses a path that fails its two checks, then tries the
 * target itself or, for a folder, the index files in turn. serveFile() judges the Range header,
 * opens the file briefly to learn its size, and sends the whole file, one part of it or a refusal.
 * Its result steers the chain: true means a response has gone out, even if it is an error.
 */
#include "http/StaticResourcesMiddleware.h"

#include "http/HttpStatus.h"
#include "http/Range.h"
#include "http/Request.h"
#include "http/Response.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

namespace Http {

namespace {

// Counts ".." against the folders before it; below zero the path leaves the root. Backslashes
// count as separators, so "..\" can't slip through either.
bool climbsAboveRoot(const QString& path)
{
    int depth = 0;
    for (const QString& segment : QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'))) {
        if (segment.isEmpty())
            continue;
        // "a/../b" runs 1, 0, 1 and passes; "a/../../b" runs 1, 0, -1 and is refused at its third
        // segment.
        depth += segment == QLatin1String("..") ? -1 : 1;
        if (depth < 0)
            return true;
    }
    return false;
}

QString httpDate(const QDateTime& time)
{
    // The C locale keeps day and month names English whatever the system's locale, and the literal
    // GMT is true only because of the conversion to UTC.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
}

// The defaults put last before first, so a plain ByteSpan{} stands for a range that can't be
// satisfied.
struct ByteSpan {
    qint64 first = 0;
    qint64 last = -1;
    bool satisfiable() const { return last >= first; }
};

// RFC 7233: "first-" runs to the end, "-n" is the last n bytes, a last position past the end is
// the end; a first position past the end can't be satisfied.
ByteSpan spanOf(const Range& range, qint64 size)
{
    // Of 1000 bytes, "-200" gives 800 to 999 and "-5000" is cut to 0 to 999. An empty file gives 0
    // to -1, which is not satisfiable.
    if (range.noStart())
        return range.end() == 0 ? ByteSpan{} : ByteSpan{qMax<qint64>(0, size - range.end()), size - 1};
    const qint64 last = range.noEnd() ? size - 1 : qMin(range.end(), size - 1);
    return range.start() < size ? ByteSpan{range.start(), last} : ByteSpan{};
}

}  // namespace

MiddlewareResult StaticResourcesMiddleware::handle(const Request& request, Response& response)
{
    // Decoded before the checks, so that "%2e%2e" is counted as "..".
    const QString path = request.url.path(QUrl::FullyDecoded);
    if (climbsAboveRoot(path) || path.contains(QChar(0))) {
        response.send(ResponseData::forbidden());
        return MiddlewareResult::done();
    }
    const QFileInfo target(QDir::cleanPath(m_root + QLatin1Char('/') + path));
    if (!target.isDir())
        return serveFile(request, response, target) ? MiddlewareResult::done() : MiddlewareResult::passOn();
    for (const QString& index : {QStringLiteral("index.html"), QStringLiteral("index.htm")}) {
        if (serveFile(request, response, QFileInfo(target.absoluteFilePath() + QLatin1Char('/') + index)))
            return MiddlewareResult::done();
    }
    return MiddlewareResult::passOn();
}

bool StaticResourcesMiddleware::serveFile(const Request& request, Response& response, const QFileInfo& file) const
{
    const Range range = Range::parse(Headers::value(request.headers, Headers::range));
    // Judged before the file is opened, so a malformed range gets its 400 even where there is no
    // file.
    if (!range.isValid() || (range.isBytes() && range.noStart() && range.noEnd())) {
        response.send(ResponseData::badRequest(QStringLiteral("invalid range")));
        return true;
    }
    QFile probe(file.absoluteFilePath());
    if (file.isDir() || !probe.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = probe.size();
    probe.close();

    ResponseData answer;
    Headers::add(answer.headers, Headers::contentType, m_mimeTypes.mimeTypeForFile(file).name());
    Headers::add(answer.headers, QStringLiteral("last-modified"), httpDate(file.lastModified()));
    Headers::add(answer.headers, QStringLiteral("accept-ranges"), QStringLiteral("bytes"));
    // Ranges in any other unit are ignored, as RFC 7233 asks.
    if (!range.isPresent() || !range.isBytes()) {
        answer.setFileBody(file.absoluteFilePath(), 0, size);
        response.send(std::move(answer));
        return true;
    }
    const ByteSpan span = spanOf(range, size);
    if (!span.satisfiable()) {
        ResponseData refusal = ResponseData::rangeNotSatisfiable();
        Headers::add(refusal.headers, Headers::contentRange, QStringLiteral("bytes */%1").arg(size));
        response.send(std::move(refusal));
        return true;
    }
    answer.status = Status::partialContent;
    Headers::add(answer.headers, Headers::contentRange,
                 QStringLiteral("bytes %1-%2/%3").arg(span.first).arg(span.last).arg(size));
    // Both positions are inclusive, hence the added one: 800 to 999 is 200 bytes.
    answer.setFileBody(file.absoluteFilePath(), span.first, span.last - span.first + 1);
    response.send(std::move(answer));
    return true;
}

}
