/*
 * Sends a body as a list of pieces, with m_index naming the current piece and m_done the bytes of
 * it already handed over. Each writeNext() advances one piece by one step, from memory or from a
 * file, and moves on once m_done reaches the piece's length. For a file the kernel's direct path
 * is tried first, then a copy through m_chunk. A failure puts m_index at the end, so callers must
 * act on the false result: a later call finds nothing left and returns true.
 */
#include "http/BodyWriter.h"

#include "http/ConnectionSocket.h"

#include <QIODevice>
#include <QtDebug>

#include <limits>

#include <sys/sendfile.h>

namespace Http {

namespace {

// Bounds one sendfile call, which ignores the caller's budget: 20 MiB sent directly takes at least
// three calls.
constexpr qint64 directSendBytes = 8 * 1024 * 1024;

}  // namespace

BodyWriter::~BodyWriter() = default;

void BodyWriter::appendBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    Piece piece;
    piece.bytes = bytes;
    piece.length = bytes.size();
    m_pieces << piece;
    m_size += piece.length;
    m_heldBytes += piece.length;
}

// The file is not opened here, so one that has gone missing fails only when its turn comes. Its
// length counts in m_size but not in m_heldBytes.
void BodyWriter::appendFile(const QString& path, qint64 offset, qint64 length)
{
    if (length <= 0)
        return;
    Piece piece;
    piece.filePath = path;
    piece.offset = offset;
    piece.length = length;
    m_pieces << piece;
    m_size += length;
}

bool BodyWriter::write(QIODevice* device)
{
    while (!atEnd()) {
        if (!writeNext(device, std::numeric_limits<qint64>::max()))
            return false;
    }
    return true;
}

bool BodyWriter::writeNext(QIODevice* device, qint64 budget)
{
    if (atEnd())
        return true;
    const Piece& piece = m_pieces.at(m_index);
    const bool written
        = piece.filePath.isEmpty() ? writeBytes(device, piece, budget) : writeFile(device, piece, budget);
    // Must return before the check below: fail() has already moved m_index to the end.
    if (!written)
        return false;
    if (m_done == piece.length)
        finishPiece();
    return true;
}

bool BodyWriter::writeBytes(QIODevice* device, const Piece& piece, qint64 budget)
{
    const qint64 count = qMin(budget, piece.length - m_done);
    if (device->write(piece.bytes.constData() + m_done, count) != count)
        return fail(QStringLiteral("Server can't write to socket: "), device->errorString());
    m_done += count;
    return true;
}

bool BodyWriter::writeFile(QIODevice* device, const Piece& piece, qint64 budget)
{
    if (!m_file.isOpen() && !openFile(piece))
        return false;
    if (sendDirectly(device, piece))
        return true;
    // sendfile takes its own offset and leaves the file's position alone, so the position has to
    // be set from m_done before each copy.
    if (!m_file.seek(piece.offset + m_done))
        return fail(QStringLiteral("Server can't read the file: "), piece.filePath);
    m_chunk.resize(static_cast<int>(qMin(budget, piece.length - m_done)));
    // A short read means the file has shrunk; the body's size already counts those bytes, so it
    // can't be completed.
    if (m_file.read(m_chunk.data(), m_chunk.size()) != m_chunk.size())
        return fail(QStringLiteral("Server can't read the file: "), piece.filePath);
    if (device->write(m_chunk) != m_chunk.size())
        return fail(QStringLiteral("Server can't write to socket: "), device->errorString());
    m_done += m_chunk.size();
    return true;
}

bool BodyWriter::openFile(const Piece& piece)
{
    m_file.setFileName(piece.filePath);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("Server can't open the file for reading: "), piece.filePath);
    return true;
}

// When nothing of ours waits in a socket's buffer, the kernel sends the file without copying it.
// A full socket (or an error, which the copying path then reports) leaves the piece to the
// socket's own buffer, whose drain brings the next call.
bool BodyWriter::sendDirectly(QIODevice* device, const Piece& piece)
{
    // Bytes still in the socket's buffer must go first, or the file's bytes would overtake them.
    auto* socket = qobject_cast<ConnectionSocket*>(device);
    if (!socket || socket->bytesToWrite() > 0)
        return false;
    off_t offset = piece.offset + m_done;
    const auto count = static_cast<size_t>(qMin(piece.length - m_done, directSendBytes));
    const ssize_t sent = ::sendfile(static_cast<int>(socket->socketDescriptor()), m_file.handle(), &offset, count);
    if (sent <= 0)
        return false;
    // The kernel may take less than asked; the next call goes on from here.
    m_done += sent;
    return true;
}

// Closing matters for the next file piece: writeFile() opens a file only when none is open.
void BodyWriter::finishPiece()
{
    m_file.close();
    m_done = 0;
    ++m_index;
}

bool BodyWriter::fail(const QString& message, const QString& detail)
{
    qWarning().noquote() << message + detail;
    m_file.close();
    m_index = m_pieces.size();
    return false;
}

}
