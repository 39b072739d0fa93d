/*
 * Turns what produce() makes into socket writes, one piece per writeNext() call. queuePiece()
 * frames the piece when chunked, and queue() does the writing. A short write or an abandoned body
 * sets m_finished, so produce() isn't called again.
 */
#include "http/StreamedBodyWriter.h"

#include <QIODevice>
#include <QtDebug>

namespace Http {

bool StreamedBodyWriter::writeNext(QIODevice* device, qint64 budget)
{
    if (m_finished)
        return true;
    m_piece.clear();
    m_finished = produce(m_piece, budget);
    if (m_abandoned) {
        m_finished = true;
        return false;
    }
    // An empty piece is skipped, because a chunk of size zero would end the body early.
    if (!m_piece.isEmpty() && !queuePiece(device))
        return false;
    if (m_finished && m_chunked)
        return queue(device, QByteArrayLiteral("0\r\n\r\n"));
    return true;
}

bool StreamedBodyWriter::queuePiece(QIODevice* device)
{
    if (!m_chunked)
        return queue(device, m_piece);
    return queue(device, QByteArray::number(m_piece.size(), 16) + "\r\n") && queue(device, m_piece)
        && queue(device, QByteArrayLiteral("\r\n"));
}

bool StreamedBodyWriter::queue(QIODevice* device, const QByteArray& bytes)
{
    if (device->write(bytes) == bytes.size())
        return true;
    qWarning().noquote() << QStringLiteral("Server can't write to socket: ") + device->errorString();
    m_finished = true;
    return false;
}

}
