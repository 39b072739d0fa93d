/*
 * Cuts a multipart body into parts by searching for its delimiter lines. The content type yields
 * the boundary, then one scanner template walks the body through a small byte source, either
 * memory or a file, and that source fills in each part's headers and the place of its data. The
 * scanner deals only in offsets, so large files are never loaded whole. The request-level
 * functions at the end pick the source and drop the parts of a broken body. Views and file
 * stretches own nothing, so the body or file must outlive the parts.
 */
#include "http/MultipartParser.h"

#include "http/MultipartSplitter.h"
#include "http/Request.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Http {

namespace {

// Splits at the semicolons that are not inside quotes.
QStringList splitParameters(const QString& value)
{
    // Starting with one empty piece means the list is never empty, so mediaType() can call first()
    // even on an empty value.
    QStringList pieces{QString()};
    bool quoted = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        // An escaped character is copied together with its backslash and skipped, so an escaped
        // quote doesn't end the quoted stretch. The backslash stays for unquote() to remove.
        if (c == QLatin1Char('\\') && quoted && i + 1 < value.size()) {
            pieces.last() += c;
            pieces.last() += value.at(++i);
            continue;
        }
        if (c == QLatin1Char(';') && !quoted) {
            pieces << QString();
            continue;
        }
        pieces.last() += c;
    }
    return pieces;
}

QString unquote(const QString& value)
{
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"')))
        return value;
    QString text;
    for (int i = 1; i < value.size() - 1; ++i) {
        // A backslash is dropped only if a character other than the closing quote follows it:
        // "a\"b" in quotes becomes a"b, while a backslash right before the closing quote is kept.
        if (value.at(i) == QLatin1Char('\\') && i + 2 < value.size())
            ++i;
        text += value.at(i);
    }
    return text;
}

// Reads header lines up to the empty line; returns where the data starts.
int readPartHeaders(const QByteArray& content, Headers& headers)
{
    int crlf = content.indexOf("\r\n\r\n");
    int lf = content.indexOf("\n\n");
    // The earlier empty line wins. Otherwise a block with bare LF ends would run on to a CRLF pair
    // somewhere in the data, and the other way round.
    const bool useCrlf = crlf >= 0 && (lf < 0 || crlf < lf);
    // Without an empty line the whole content is read as headers and the data are empty.
    const int blockEnd = useCrlf ? crlf : (lf >= 0 ? lf : content.size());
    const int dataStart = useCrlf ? crlf + 4 : (lf >= 0 ? lf + 2 : content.size());
    QString block = QString::fromUtf8(content.left(blockEnd));
    block.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Folded lines continue the header above them.
    block.replace(QStringLiteral("\n "), QStringLiteral(" ")).replace(QStringLiteral("\n\t"), QStringLiteral(" "));
    for (const QString& line : block.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int colon = line.indexOf(QLatin1Char(':'));
        // Lines without a colon, or with nothing before it, are skipped.
        if (colon > 0)
            Headers::add(headers, line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return dataStart;
}

// A body held in memory; the parts' data are copied out or, with views, looked at in place.
class MemoryBodyBytes {
public:
    MemoryBodyBytes(const QByteArray& body, bool views) : m_body(body), m_views(views) { }

    qint64 size() const { return m_body.size(); }
    QByteArray mid(qint64 at, qint64 length) const
    {
        return m_body.mid(static_cast<int>(at), static_cast<int>(length));
    }
    qint64 indexOf(const QByteArray& needle, qint64 from) const
    {
        return m_body.indexOf(needle, static_cast<int>(from));
    }

    void fill(MultipartPart& part, qint64 start, qint64 end) const
    {
        // Looked at in place; the data are copied at most once, since every fresh copy of a large
        // part costs its page faults again.
        const QByteArray content
            = QByteArray::fromRawData(m_body.constData() + start, static_cast<int>(qMax<qint64>(end - start, 0)));
        // The headers are copied out as strings, so they stay valid in either mode; only the data
        // can be a view.
        const int dataStart = MultipartParser::partDataStart(content, part.headers);
        const char* data = content.constData() + dataStart;
        const int size = content.size() - dataStart;
        // fromRawData() makes an array that points into the body without owning it; the other
        // constructor makes a deep copy.
        part.data = m_views ? QByteArray::fromRawData(data, size) : QByteArray(data, size);
    }

private:
    // A reference, so the body must outlive this object.
    const QByteArray& m_body;
    bool m_views;
};

// A body in a file, read a window at a time into one reused buffer (fresh pages for every window
// would cost more than the search); the parts name their stretch of the file.
class FileBodyBytes {
public:
    explicit FileBodyBytes(const QString& path) : m_file(path)
    {
        // Unbuffered, because m_window already serves as the buffer.
        m_open = m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_size = m_file.size();
    }

    bool isOpen() const { return m_open; }
    qint64 size() const { return m_size; }

    QByteArray mid(qint64 at, qint64 length) const
    {
        // Reading past the end gives an empty array, as QByteArray::mid does, so the scanner's
        // comparisons simply fail there.
        if (at >= size() || !m_file.seek(at))
            return {};
        return m_file.read(length);
    }

    qint64 indexOf(const QByteArray& needle, qint64 from) const
    {
        // Neighbouring windows share needle.size() - 1 bytes, so a match across their border is
        // whole in the second one. With an 11-byte needle the windows start at 0 and 65526; a
        // match at 65530 doesn't fit the first but lies inside the second.
        const qint64 overlap = needle.size() - 1;
        m_window.resize(windowBytes);
        for (qint64 at = from; at < size(); at += windowBytes - overlap) {
            if (!m_file.seek(at))
                return -1;
            const qint64 read = m_file.read(m_window.data(), windowBytes);
            if (read <= 0)
                return -1;
            // memmem takes explicit lengths, so zero bytes in binary data don't end the search.
            const void* found = memmem(m_window.data(), size_t(read), needle.constData(), size_t(needle.size()));
            if (found != nullptr)
                return at + (static_cast<const char*>(found) - m_window.data());
        }
        return -1;
    }

    void fill(MultipartPart& part, qint64 start, qint64 end) const
    {
        // Only the head is read into memory. If its first maxHeadBytes hold no empty line, they
        // all count as headers and the data start behind them.
        const int dataStart = MultipartParser::partDataStart(
            mid(start, qMin<qint64>(end - start, MultipartParser::maxHeadBytes)), part.headers);
        part.filePath = m_file.fileName();
        part.fileOffset = start + dataStart;
        // Never negative, because a negative fileSize means "to the end of the file" to
        // MultipartBodyWriter.
        part.fileSize = qMax<qint64>(end - part.fileOffset, 0);
    }

private:
    // Small enough for the allocator to hand the same memory back request after request.
    static constexpr qint64 windowBytes = 64 * 1024;

    // Mutable because seeking and reading change the file and the window inside const methods; one
    // object therefore can't be shared between threads.
    mutable QFile m_file;
    mutable std::vector<char> m_window;
    qint64 m_size = 0;
    bool m_open = false;
};

// Walks from delimiter to delimiter over any source that offers mid, indexOf and fill. Take
// boundary "b" and the body "--b", CRLF, "A:1", CRLF, CRLF, "hi", CRLF, "--b--": the delimiters
// are at 0 and 16, the part spans 5 to 14, and its data "hi" start at 12.
template <typename Bytes>
class BodyScanner {
public:
    BodyScanner(const Bytes& body, const QString& boundary)
        : m_body(body), m_boundary(boundary), m_delimiter("--" + boundary.toLatin1())
    {
    }

    MultipartParser::Result run()
    {
        MultipartParser::Result result;
        // A delimiter at the very start has no line end before it, which nextDelimiter() looks
        // for, so it is tested separately. Otherwise text before the first delimiter is skipped.
        qint64 at = m_body.mid(0, m_delimiter.size()) == m_delimiter ? 0 : nextDelimiter(0);
        if (at < 0)
            return failed(result, QStringLiteral("multipart body has no delimiter"));
        for (;;) {
            const qint64 after = at + m_delimiter.size();
            // Two dashes mark the closing delimiter. This is the one place that sets ok, and
            // whatever follows is ignored.
            if (m_body.mid(after, 2) == "--") {
                result.ok = true;
                return result;
            }
            const qint64 partStart = lineEnd(after);
            // A partStart of -1 may be passed on, since nextDelimiter() clamps it; the check below
            // covers both failures.
            const qint64 next = nextDelimiter(partStart);
            if (partStart < 0 || next < 0)
                return failed(result, QStringLiteral("multipart body ends inside a part"));
            result.parts << part(partStart, contentEnd(next));
            // The delimiter that ends this part opens the next. It lies at or after partStart, so
            // each round moves forward and the loop ends.
            at = next;
        }
    }

private:
    static MultipartParser::Result failed(MultipartParser::Result& result, const QString& error)
    {
        result.error = error;
        return result;
    }

    // The start of the line after a delimiter, past its transport padding; -1 when the delimiter
    // is followed by something else.
    qint64 lineEnd(qint64 at) const
    {
        // Two bytes more than the padding limit, so that a CRLF after the longest padding still
        // fits.
        const QByteArray rest = m_body.mid(at, MultipartParser::maxPadding + 2);
        int i = 0;
        while (i < rest.size() && (rest.at(i) == ' ' || rest.at(i) == '\t'))
            ++i;
        if (rest.mid(i, 2) == "\r\n")
            return at + i + 2;
        if (rest.mid(i, 1) == "\n")
            return at + i + 1;
        return -1;
    }

    // The next delimiter that starts a line at or after `from` (its "--"), -1 when none.
    qint64 nextDelimiter(qint64 from) const
    {
        const QByteArray lineStart = "\n" + m_delimiter;
        // The search begins one byte early so that the line end of the previous delimiter counts,
        // which finds a delimiter directly on the next line.
        for (qint64 at = m_body.indexOf(lineStart, qMax<qint64>(from - 1, 0)); at >= 0;
             at = m_body.indexOf(lineStart, at + 1)) {
            const qint64 after = at + lineStart.size();
            // What follows must be a closing mark or a line end: with boundary "b", a line "--bc"
            // is data and the search goes on. The + 1 steps over the line feed to the dashes.
            if (m_body.mid(after, 2) == "--" || lineEnd(after) >= 0)
                return at + 1;
        }
        return -1;
    }

    // Where the data before a delimiter ends: its line end belongs to the delimiter.
    qint64 contentEnd(qint64 delimiter) const
    {
        const qint64 lf = delimiter - 1;
        // Takes off one line end, CRLF or a bare LF; further line ends before it belong to the
        // data. The lf > 0 test keeps the look back inside the body.
        return lf > 0 && m_body.mid(lf - 1, 1) == "\r" ? lf - 1 : lf;
    }

    // A part with not even its blank line ends before it starts (its delimiter's line end is the
    // previous one's): it is empty.
    MultipartPart part(qint64 start, qint64 end) const
    {
        MultipartPart part;
        part.boundary = m_boundary;
        // For "--b", CRLF, "--b--" the part starts at 5 but its content ends at 3; qMax makes that
        // an empty stretch at 5.
        m_body.fill(part, start, qMax(start, end));
        return part;
    }

    // A reference: the byte source must live until run() returns.
    const Bytes& m_body;
    QString m_boundary;
    QByteArray m_delimiter;
};

// The boundary of a multipart content type; empty (with the error) when there is none.
QString multipartBoundary(const QString& contentType, QString& error)
{
    if (!MultipartParser::mediaType(contentType).startsWith(QLatin1String("multipart/"))) {
        error = QStringLiteral("not a multipart body");
        return {};
    }
    const QString boundary = MultipartParser::parameter(contentType, QStringLiteral("boundary"));
    // An empty boundary counts as missing, so callers need only test for an empty result, and the
    // error is then set.
    if (boundary.isEmpty())
        error = QStringLiteral("multipart body without boundary");
    return boundary;
}

}  // namespace

QString MultipartParser::mediaType(const QString& contentType)
{
    return splitParameters(contentType).first().trimmed().toLower();
}

QString MultipartParser::parameter(const QString& contentType, const QString& name)
{
    const QStringList pieces = splitParameters(contentType);
    // Piece 0 is the media type, so parameters start at 1. The first one with the name wins, and
    // names match in any case.
    for (int i = 1; i < pieces.size(); ++i) {
        const int equals = pieces.at(i).indexOf(QLatin1Char('='));
        if (equals > 0 && pieces.at(i).left(equals).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return unquote(pieces.at(i).mid(equals + 1).trimmed());
    }
    return {};
}

QString MultipartParser::contentType(const Headers& headers)
{
    QStringList pieces = Headers::values(headers, Headers::contentType);
    // The pieces are joined in the reverse of the order Headers::values returns them; a single
    // piece comes through unchanged.
    std::reverse(pieces.begin(), pieces.end());
    return pieces.join(QStringLiteral(", "));
}

QString MultipartParser::relatedBoundary(const Headers& headers)
{
    const QString type = contentType(headers);
    return mediaType(type) == QLatin1String("multipart/related") ? parameter(type, QStringLiteral("boundary"))
                                                                 : QString();
}

int MultipartParser::partDataStart(const QByteArray& head, Headers& headers)
{
    // An empty line at the very start means no headers. It must be tested first, since
    // readPartHeaders() would search on for a later empty line and take data for headers.
    if (head.startsWith("\r\n"))
        return 2;
    if (head.startsWith("\n"))
        return 1;
    return readPartHeaders(head, headers);
}

MultipartParser::Result MultipartParser::parse(const QString& contentType, const QByteArray& body, bool views)
{
    Result result;
    const QString boundary = multipartBoundary(contentType, result.error);
    if (boundary.isEmpty())
        return result;
    // The source may end with this function, because views point into `body` and not into it.
    const MemoryBodyBytes bytes(body, views);
    return BodyScanner<MemoryBodyBytes>(bytes, boundary).run();
}

MultipartParser::Result MultipartParser::parseFile(const QString& contentType, const QString& path)
{
    Result result;
    const QString boundary = multipartBoundary(contentType, result.error);
    if (boundary.isEmpty())
        return result;
    // The file is closed on return; the parts carry its path, offset and size and have to be read
    // by opening it again.
    const FileBodyBytes bytes(path);
    if (!bytes.isOpen()) {
        result.error = QStringLiteral("multipart body can't be read");
        return result;
    }
    return BodyScanner<FileBodyBytes>(bytes, boundary).run();
}

MultipartParser::Result MultipartParser::parse(const QString& contentType, const RequestBody& body)
{
    // A body split on arrival already has its result, so neither the content type nor the bytes
    // are looked at again.
    if (const MultipartSplitter* splitter = body.splitter())
        return splitter->result();
    const QString path = body.filePath();
    return path.isEmpty() ? parse(contentType, body.bytes(), true) : parseFile(contentType, path);
}

QVector<MultipartPart> parseMultipart(const Request& request)
{
    const MultipartParser::Result result
        = MultipartParser::parse(MultipartParser::contentType(request.headers), request.body);
    // Parts found before a break are dropped, so a caller never handles half a body; it can't tell
    // a broken body from one without parts.
    return result.ok ? result.parts : QVector<MultipartPart>();
}

QVector<MultipartPart> parseMultipartRelated(const Request& request)
{
    const QString contentType = MultipartParser::contentType(request.headers);
    // Checked before parsing, so other multipart types aren't split for nothing.
    if (MultipartParser::mediaType(contentType) != QLatin1String("multipart/related"))
        return {};
    return parseMultipart(request);
}

}
