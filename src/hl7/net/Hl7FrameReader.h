#pragma once

#include <QByteArray>
#include <QList>

// Cuts a received byte stream into framed messages: a start block, the message, an end block.
// Bytes before a start block are dropped with the frame after them; an end block without a start
// block before it drops what came before. Holds at most `limit` bytes of an unfinished frame.
class Hl7FrameReader {
public:
    Hl7FrameReader(QByteArray startBlock, QByteArray endBlock, int limit);

    struct Result {
        QList<QByteArray> messages;
        // More than `limit` bytes wait for their end block: they are dropped, and the stream
        // cannot be trusted any more.
        bool overflow = false;
    };
    Result append(const QByteArray& bytes);
    void clear() { m_buffer.clear(); }
    int buffered() const { return m_buffer.size(); }
    // Whether what waits for its end block holds a start block, so a frame has begun.
    bool holdsFrameStart() const { return m_buffer.contains(m_startBlock); }

private:
    QByteArray m_startBlock;
    QByteArray m_endBlock;
    int m_limit;
    QByteArray m_buffer;
};
