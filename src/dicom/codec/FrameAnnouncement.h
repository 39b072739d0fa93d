#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class DcmFileFormat;
class DcmItem;

// What an object's attributes make a decoder allocate for a frame, checked before anything is
// allocated against the bound of a decoded frame and against what the frame's bytes hold: a
// codestream whose own header names another picture, an RLE frame whose segments can't fill it,
// native pixel data that ends before the frame does.
class FrameAnnouncement {
public:
    // What Rows, Columns, Samples per Pixel (1 when missing) and Bits Allocated announce.
    struct Shape {
        quint32 rows = 0;
        quint32 columns = 0;
        quint32 samples = 1;
        quint32 bitsAllocated = 0;

        // Bits of one frame, in 64 bits.
        quint64 bits() const { return quint64(rows) * columns * samples * bitsAllocated; }
    };

    static Shape shape(DcmItem& dataset);
    // Bytes of one frame decoded, as Rows, Columns, Samples per Pixel and Bits Allocated announce
    // them, counted in 64 bits (DCMTK counts in 32, and wraps past 4 GiB); 0 when one is missing.
    static quint64 decodedBytes(DcmItem& dataset);
    // Why frame `number` (from 1) of the dataset as it is now may not be decoded: its decoded size
    // past `frameBound`, or its bytes not holding what the object announces; nothing when it may.
    static std::optional<QString> refusal(DcmFileFormat& file, int number, quint64 frameBound);
    // The same for every frame.
    static std::optional<QString> refusalOfAll(DcmFileFormat& file, quint64 frameBound);
};
