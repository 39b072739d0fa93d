#include "http/MultipartSplitter.h"

#include <QDir>
#include <QUuid>
#include <QtDebug>

#include <cstring>

namespace Http {

namespace {

// Whether a part's first bytes hold the end of its header block (or show it has none).
bool splitterHeadIsComplete(const QByteArray& head)
{
    return head.startsWith('\n') || head.startsWith("\r\n") || head.contains("\r\n\r\n") || head.contains("\n\n");
}

}  // namespace

MultipartSplitter::MultipartSplitter(const QString& boundary, const QString& folder, int maxParts)
    : m_boundary(boundary),
      m_folder(folder.isEmpty() ? QDir::tempPath() : folder),
      m_maxParts(maxParts),
      m_delimiter("\n--" + boundary.toLatin1())
{
    // The body's first line needs no line end before it to be a delimiter.
    m_pending.push_back('\n');
}

MultipartSplitter::~MultipartSplitter()
{
    m_file.reset();
    // Files a reader moved away are no longer there.
    for (const MultipartPart& part : qAsConst(m_parts))
        QFile::remove(part.filePath);
    if (!m_part.filePath.isEmpty())
        QFile::remove(m_part.filePath);
}

bool MultipartSplitter::append(const char* data, qint64 size)
{
    if (m_stage == Stage::Epilogue || m_stage == Stage::Broken)
        return true;
    m_pending.insert(m_pending.end(), data, data + size);
    return process();
}

MultipartParser::Result MultipartSplitter::result() const
{
    MultipartParser::Result result;
    switch (m_stage) {
    case Stage::Epilogue:
        result.ok = true;
        result.parts = m_parts;
        break;
    case Stage::Broken:
        result.error = m_error;
        break;
    case Stage::Preamble: {
        // A body that begins with the delimiter has its first part begun, as the parser sees it.
        const bool begun = m_atBodyStart && m_pending.size() >= size_t(m_delimiter.size())
            && std::memcmp(m_pending.data(), m_delimiter.constData(), size_t(m_delimiter.size())) == 0;
        result.error = begun ? QStringLiteral("multipart body ends inside a part")
                             : QStringLiteral("multipart body has no delimiter");
        break;
    }
    case Stage::Head:
    case Stage::Data:
        result.error = QStringLiteral("multipart body ends inside a part");
        break;
    }
    return result;
}

// Hands on every byte that can't begin a delimiter; a delimiter ends the part before it.
bool MultipartSplitter::process()
{
    const qint64 delimiterSize = m_delimiter.size();
    qint64 from = 0;
    while (m_stage != Stage::Epilogue && m_stage != Stage::Broken) {
        const qint64 size = qint64(m_pending.size());
        const char* begin = m_pending.data();
        const void* found = from < size
            ? memmem(begin + from, size_t(size - from), m_delimiter.constData(), size_t(delimiterSize))
            : nullptr;
        if (found == nullptr)
            return commit(qMax<qint64>(size - delimiterSize, 0));
        const qint64 at = static_cast<const char*>(found) - begin;
        qint64 lineEnd = -1;
        const Follower kind = follower(at + delimiterSize, lineEnd);
        if (kind == Follower::Unknown)
            return commit(qMax<qint64>(at - 1, 0));  // the CR before it may belong to it
        if (kind == Follower::None && m_stage == Stage::Preamble && m_atBodyStart && at == 0) {
            fail(QStringLiteral("multipart body ends inside a part"));
            break;
        }
        if (kind == Follower::None) {
            from = at + 1;
            continue;
        }
        if (!delimiterAt(at, lineEnd, kind))
            return false;
        from = 0;
    }
    m_pending.clear();
    return true;
}

// After a boundary: "--" closes the body; transport padding and a line end begin a part (lineEnd:
// where it begins). Unknown until enough bytes are there.
MultipartSplitter::Follower MultipartSplitter::follower(qint64 after, qint64& lineEnd) const
{
    const qint64 size = qint64(m_pending.size());
    const char* bytes = m_pending.data();
    if (after < size && bytes[after] == '-') {
        if (after + 1 == size)
            return Follower::Unknown;
        if (bytes[after + 1] == '-')
            return Follower::Close;
    }
    const qint64 limit = after + MultipartParser::maxPadding + 2;
    qint64 i = after;
    while (i < size && i < limit && (bytes[i] == ' ' || bytes[i] == '\t'))
        ++i;
    if (i >= limit)
        return Follower::None;
    if (i == size)
        return Follower::Unknown;
    if (bytes[i] == '\n') {
        lineEnd = i + 1;
        return Follower::Line;
    }
    if (bytes[i] != '\r' || i + 1 >= limit)
        return Follower::None;
    if (i + 1 == size)
        return Follower::Unknown;
    if (bytes[i + 1] != '\n')
        return Follower::None;
    lineEnd = i + 2;
    return Follower::Line;
}

bool MultipartSplitter::delimiterAt(qint64 at, qint64 lineEnd, Follower kind)
{
    // The line end before a delimiter belongs to it.
    const qint64 contentStart = m_lineEndFirst ? 1 : 0;
    qint64 end = at;
    if (end > contentStart && m_pending[size_t(end - 1)] == '\r')
        --end;
    if (!commit(end))
        return false;
    if (m_stage != Stage::Preamble && !finishPart())
        return false;
    m_atBodyStart = false;
    if (kind == Follower::Close) {
        m_stage = Stage::Epilogue;
        return true;
    }
    if (m_parts.size() >= m_maxParts) {
        fail(QStringLiteral("multipart body has more than %1 parts").arg(m_maxParts));
        return true;
    }
    // The line end's LF stays, so that a delimiter right after it ends an empty part.
    m_pending.erase(m_pending.begin(), m_pending.begin() + (lineEnd - end - 1));
    m_lineEndFirst = true;
    m_stage = Stage::Head;
    return true;
}

// The bytes before `end` go to the current part (or are dropped before the first one).
bool MultipartSplitter::commit(qint64 end)
{
    if (end <= 0)
        return true;
    const qint64 contentStart = m_lineEndFirst ? 1 : 0;
    const char* data = m_pending.data() + contentStart;
    const qint64 size = end - contentStart;
    bool written = true;
    if (size > 0 && m_stage == Stage::Head)
        written = takeHead(data, size);
    else if (size > 0 && m_stage == Stage::Data)
        written = writeData(data, size);
    m_pending.erase(m_pending.begin(), m_pending.begin() + end);
    m_lineEndFirst = false;
    m_atBodyStart = false;
    return written;
}

bool MultipartSplitter::takeHead(const char* data, qint64 size)
{
    const qint64 taken = qMin<qint64>(size, MultipartParser::maxHeadBytes - m_head.size());
    m_head.append(data, int(taken));
    if (m_head.size() < MultipartParser::maxHeadBytes && !splitterHeadIsComplete(m_head))
        return true;
    return startData() && writeData(data + taken, size - taken);
}

// The header block is read; the data after it go to a new file.
bool MultipartSplitter::startData()
{
    const int dataStart = MultipartParser::partDataStart(m_head, m_part.headers);
    m_stage = Stage::Data;
    m_part.boundary = m_boundary;
    m_part.filePath
        = QStringLiteral("%1/http-part-%2").arg(m_folder, QUuid::createUuid().toString(QUuid::WithoutBraces));
    m_part.fileSize = 0;
    m_part.ownFile = true;
    m_file = std::make_unique<QFile>(m_part.filePath);
    if (!QDir().mkpath(m_folder) || !m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        qWarning("a part of a request body can't be written to %s: %s", qPrintable(m_folder),
                 qPrintable(m_file->errorString()));
        m_part.filePath.clear();
        return false;
    }
    const QByteArray rest = m_head.mid(dataStart);
    m_head.clear();
    return writeData(rest.constData(), rest.size());
}

bool MultipartSplitter::writeData(const char* data, qint64 size)
{
    if (size == 0)
        return true;
    if (m_file->write(data, size) != size) {
        qWarning("a part of a request body can't be written to %s: %s", qPrintable(m_part.filePath),
                 qPrintable(m_file->errorString()));
        return false;
    }
    m_part.fileSize += size;
    return true;
}

bool MultipartSplitter::finishPart()
{
    if (m_stage == Stage::Head && !startData())
        return false;
    m_file->close();
    m_file.reset();
    m_parts << m_part;
    m_part = MultipartPart();
    return true;
}

void MultipartSplitter::fail(const QString& error)
{
    m_stage = Stage::Broken;
    m_error = error;
}

}
