#pragma once

#include "http/BodyWriter.h"

#include <QByteArray>

namespace Http {

// A body made piece by piece while it is sent, so that a large answer never sits in memory whole:
// its length isn't known ahead. Over HTTP/1.1 the pieces go out in chunked transfer coding;
// otherwise bare, and the connection's end marks the body's end.
class StreamedBodyWriter : public BodyWriter {
public:
    qint64 size() const override { return unknownSize; }
    bool atEnd() const override { return m_finished; }
    bool writeNext(QIODevice* device, qint64 budget) override;

    void setChunked(bool chunked) { m_chunked = chunked; }

protected:
    StreamedBodyWriter() = default;
    // Appends about `budget` further bytes of the body to `piece`; true once the body is complete.
    virtual bool produce(QByteArray& piece, qint64 budget) = 0;
    // The body can't be completed (the reason logged): what `produce` appended last is dropped and
    // writeNext() fails, which ends the connection rather than let the client take the body whole.
    void abandon() { m_abandoned = true; }

private:
    bool queuePiece(QIODevice* device);
    bool queue(QIODevice* device, const QByteArray& bytes);

    bool m_chunked = false;
    bool m_finished = false;
    bool m_abandoned = false;
    QByteArray m_piece;  // reused for every piece
};

}
