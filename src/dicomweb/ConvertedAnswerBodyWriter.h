#pragma once

#include "core/RoomHolding.h"
#include "core/SharedRoom.h"
#include "dicom/io/FileFormatPieces.h"
#include "http/MultipartPart.h"
#include "http/StreamedBodyWriter.h"

#include <QFile>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// A multipart answer of objects in another transfer syntax, each object's part made only when its
// turn comes and written as the socket drains: an object written while it is sent (its frames
// converted one at a time, FileFormatPieces) holds a piece, whatever its size; one converted into
// a temporary file first (charged to its client in the bytes kept for peers) is read from it, and
// the file goes once sent (or when the answer goes).
class ConvertedAnswerBodyWriter : public Http::StreamedBodyWriter {
public:
    struct Part {
        // Its headers and boundary; the file it was converted into, unless `pieces` writes it.
        Http::MultipartPart part;
        std::unique_ptr<FileFormatPieces> pieces;
        // What the file is charged to its client's address while it lies in the temporary folder.
        RoomHolding charge;
    };
    // Object `index`'s part; nothing when it is left out (the reason logged).
    using PartMaker = std::function<std::optional<Part>(int index)>;

    // `first`, object `firstIndex`'s part, made already; the objects after it are made by `maker`,
    // for the client the thread works for now (PeerOnThread): what they take is charged to it, and
    // gives way as its answer does.
    ConvertedAnswerBodyWriter(Part first, int firstIndex, int count, PartMaker maker);
    ~ConvertedAnswerBodyWriter() override;

protected:
    bool produce(QByteArray& piece, qint64 budget) override;

private:
    // The next part made; false when none is left.
    bool takeNextPart();
    // Appends about `budget` bytes of the current part's data; false when they can't be read.
    bool appendData(QByteArray& piece, qint64 budget, bool& done);
    // The current part is sent: its file goes.
    void endPart();

    std::string m_peer;
    SharedRoom::GiveWay m_giveWay;
    QString m_boundary;
    int m_next;
    int m_count;
    PartMaker m_maker;
    std::optional<Part> m_current;
    bool m_headSent = false;
    QFile m_file;
};
