#include "http/BodyWriter.h"

#include <QIODevice>
#include <QtDebug>

namespace Http {

namespace {

// Larger windows map more address space without being any faster.
constexpr qint64 mapWindowBytes = 134217728;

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
}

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
        if (!writeNext(device, m_size))
            return false;
    }
    return true;
}

bool BodyWriter::writeNext(QIODevice* device, qint64 budget)
{
    if (atEnd())
        return true;
    const Piece& piece = m_pieces.at(m_index);
    const bool written = piece.filePath.isEmpty() ? writeBytes(device, piece, budget) : writeFile(device, piece, budget);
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
    if (!m_window && !mapWindow(piece))
        return false;
    const qint64 inWindow = m_done - m_windowStart;
    const qint64 count = qMin(budget, m_windowLength - inWindow);
    if (device->write(reinterpret_cast<const char*>(m_window) + inWindow, count) != count)
        return fail(QStringLiteral("Server can't write to socket: "), device->errorString());
    m_done += count;
    if (m_done == m_windowStart + m_windowLength) {
        m_file.unmap(m_window);
        m_window = nullptr;
    }
    return true;
}

bool BodyWriter::mapWindow(const Piece& piece)
{
    if (!m_file.isOpen()) {
        m_file.setFileName(piece.filePath);
        if (!m_file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Server can't open the file for reading: "), piece.filePath);
    }
    m_windowStart = m_done;
    m_windowLength = qMin(mapWindowBytes, piece.length - m_done);
    m_window = m_file.map(piece.offset + m_windowStart, m_windowLength);
    if (!m_window)
        return fail(QStringLiteral("Server can't map the file: "), piece.filePath);
    return true;
}

void BodyWriter::finishPiece()
{
    m_file.close();
    m_done = 0;
    ++m_index;
}

bool BodyWriter::fail(const QString& message, const QString& detail)
{
    qWarning().noquote() << message + detail;
    if (m_window)
        m_file.unmap(m_window);
    m_window = nullptr;
    m_file.close();
    m_index = m_pieces.size();
    return false;
}

}
