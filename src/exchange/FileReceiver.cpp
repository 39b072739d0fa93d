/*
 * Turns one upload request into a file in the given folder. The headers are checked first, then
 * the name, and nothing is written until both pass. A whole file replaces what lay under its name,
 * while a chunk is appended only if it starts exactly where the file now ends. No state is kept
 * between requests: the file's size on disk tells how far an upload has come.
 */
#include "exchange/FileReceiver.h"

#include "core/logging/LogStream.h"
#include "http/Request.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace {

// Writes the body to `path`, truncating it for a whole file or appending a chunk; the body goes
// over in pieces.
FileReceiver::Result write(const QString& path, const Http::RequestBody& body, QIODevice::OpenMode mode)
{
    QFile file(path);
    // The flush brings a failed write of buffered bytes to light while it can still change the
    // result.
    if (!file.open(mode) || !body.copyTo(file) || !file.flush()) {
        logWarn(LogModuleTag::Http) << "FileReceiver: failed to open file: " << file.errorString();
        return FileReceiver::Result::WriteFailed;
    }
    return FileReceiver::Result::Complete;
}

// The file's place in the folder. The name holds no separator and is neither "." nor "..", so
// only a link already lying there could lead elsewhere; such a name is refused.
QString confinedPath(const QString& folder, const QString& name)
{
    const QFileInfo file(QDir(folder).filePath(name));
    return file.isSymLink() ? QString() : file.absoluteFilePath();
}

}  // namespace

QString FileReceiver::fileName(const Http::Headers& headers)
{
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9._-]{1,128}$"));
    const QString fileId = Http::Headers::value(headers, Http::Headers::fileId);
    if (fileId.isEmpty())
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The pattern allows dots, so "." and ".." would pass it and have to be refused by name.
    if (!plainName.match(fileId).hasMatch() || fileId == QLatin1String(".") || fileId == QLatin1String(".."))
        return QString();
    return fileId;
}

// Complete leaves offset and total as the caller set them. RangeNotSatisfied may come after total
// was overwritten, so the two are meaningful only with Complete or Partial.
FileReceiver::Result FileReceiver::parseHeaders(const Http::Headers& headers, qint64& offset, qint64& total)
{
    static const QRegularExpression rangeForm(QStringLiteral("bytes (\\d+)-(\\d+)/(\\d+)"));
    const QString lengthText = Http::Headers::value(headers, Http::Headers::contentLength);
    bool numeric = false;
    const qint64 length = lengthText.toLongLong(&numeric, 10);
    if (!numeric || length < 0) {
        logInfo(LogModuleTag::Http) << "FileReceiver: Content-Length header value is invalid: " << lengthText;
        return Result::LengthRequired;
    }
    const QString range = Http::Headers::value(headers, Http::Headers::contentRange);
    // Without a "File-Id" each request gets a new name, so a chunk could not find its file again;
    // the range is ignored and the body taken as a whole file.
    if (range.isEmpty() || Http::Headers::value(headers, Http::Headers::fileId).isEmpty())
        return Result::Complete;
    const QRegularExpressionMatch match = rangeForm.match(range);
    if (!match.hasMatch()) {
        logInfo(LogModuleTag::Http) << "FileReceiver: Content-Range header value is invalid: " << range;
        return Result::BadRange;
    }
    bool firstOk = false, lastOk = false, totalOk = false;
    const qint64 first = match.captured(1).toLongLong(&firstOk);
    const qint64 last = match.captured(2).toLongLong(&lastOk);
    total = match.captured(3).toLongLong(&totalOk);
    // The pattern accepts digits of any length, so a number too large for 64 bits shows up here
    // through its flag. Positions count from 0, so the last must lie below the total: 100-199/250
    // passes, 100-250/250 does not.
    if (!firstOk || !lastOk || !totalOk || last < first || total < last - first + 1 || total < length
        || last >= total) {
        logInfo(LogModuleTag::Http) << "FileReceiver: Content-Range header value is invalid: " << range;
        return Result::RangeNotSatisfied;
    }
    offset = first;
    return Result::Partial;
}

FileReceiver::Written FileReceiver::receive(const QString& folder, const Http::Request& request)
{
    qint64 offset = 0;
    qint64 total = request.body.size();
    const Result parsed = parseHeaders(request.headers, offset, total);
    if (parsed != Result::Complete && parsed != Result::Partial)
        return {parsed, QString(), 0};
    const QString name = fileName(request.headers);
    const QString path = name.isEmpty() ? QString() : confinedPath(folder, name);
    if (path.isEmpty()) {
        logWarn(LogModuleTag::Http) << "FileReceiver: refused file name: "
                                    << Http::Headers::value(request.headers, Http::Headers::fileId);
        return {Result::BadName, QString(), 0};
    }
    if (parsed == Result::Complete)
        return {write(path, request.body, QIODevice::WriteOnly | QIODevice::Truncate), path, 0};
    // A file that does not exist yet has size 0, so its first chunk must start at 0.
    const qint64 size = QFileInfo(path).size();
    if (size != offset) {
        logWarn(LogModuleTag::Http) << "FileReceiver: offset is invalid";
        return {Result::RangeNotSatisfied, QString(), 0};
    }
    if (write(path, request.body, QIODevice::Append) != Result::Complete)
        return {Result::WriteFailed, path, size};
    // With 100 bytes kept, a body of 100 and a total of 250, 200 is below 250 and gives Partial;
    // 50 more bytes reach 250 and give Complete.
    return {size + request.body.size() < total ? Result::Partial : Result::Complete, path, size};
}
