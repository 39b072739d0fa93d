#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include <memory>

class QIODevice;

namespace Http {

// A response body, made of stretches of bytes in memory and of files. It is queued on the socket
// piece by piece as the socket drains, so a file never sits in memory whole. Files are read into
// one reused buffer rather than mapped: touching fresh pages costs more than the copy.
class BodyWriter {
public:
    // The size of a body made while it is sent (see StreamedBodyWriter).
    static constexpr qint64 unknownSize = -1;

    virtual ~BodyWriter();
    BodyWriter(const BodyWriter&) = delete;
    BodyWriter& operator=(const BodyWriter&) = delete;

    // The body's length in bytes, known before anything is written, or unknownSize.
    virtual qint64 size() const { return m_size; }
    virtual bool atEnd() const { return m_index >= m_pieces.size(); }
    // The bytes of the body held in memory (its files are read as it is sent).
    qint64 heldBytes() const { return m_heldBytes; }
    // Queues at most about `budget` further bytes; false when the body can't be completed (the
    // reason is logged once), after which nothing more is written.
    virtual bool writeNext(QIODevice* device, qint64 budget);
    // Queues the whole body; true when every byte was accepted.
    bool write(QIODevice* device);

protected:
    BodyWriter() = default;
    void appendBytes(const QByteArray& bytes);
    // A stretch of a file; the caller has checked that it lies inside the file.
    void appendFile(const QString& path, qint64 offset, qint64 length);

private:
    struct Piece {
        QByteArray bytes;
        QString filePath;
        qint64 offset = 0;
        qint64 length = 0;
    };

    bool writeBytes(QIODevice* device, const Piece& piece, qint64 budget);
    bool writeFile(QIODevice* device, const Piece& piece, qint64 budget);
    bool openFile(const Piece& piece);
    bool sendDirectly(QIODevice* device, const Piece& piece);
    void finishPiece();
    bool fail(const QString& message, const QString& detail);

    QVector<Piece> m_pieces;
    qint64 m_size = 0;
    qint64 m_heldBytes = 0;
    int m_index = 0;
    qint64 m_done = 0;  // bytes of the current piece already queued
    QFile m_file;
    QByteArray m_chunk;  // reused for every read of a file
};

}
