#pragma once

#include <QByteArray>
#include <QIODevice>

// A device that writes into bytes allocated once, when it opens, and fails a write that would pass
// them instead of growing: an encoder writing into it never allocates for its output, and a C
// library's writer (libpng, libjpeg through Qt's image writers) sees a failed write, which it
// unwinds through its own clean-up.
class FixedOutputBuffer : public QIODevice {
public:
    explicit FixedOutputBuffer(qint64 capacity);

    // Allocates the bytes and opens for writing; false when they can't be allocated.
    bool openForWriting();
    // What was written.
    QByteArray written() const;
    // Whether a write was failed for passing the bytes.
    bool full() const { return m_full; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    qint64 m_capacity;
    QByteArray m_bytes;
    qint64 m_size = 0;
    bool m_full = false;
};
