#pragma once

#include <QByteArray>
#include <QtGlobal>

// The segments of an RLE frame (a header of 16 little-endian words: their count, then where each
// starts), followed without decoding them.
class RleSegments {
public:
    // Whether the frame holds exactly `segments` segments, each starting inside the frame after the
    // previous one, and each of whose PackBits runs decodes to `segmentBytes` at least: what the
    // frame's rows and columns need of each of its byte planes.
    static bool decodeTo(const QByteArray& frame, int segments, quint64 segmentBytes);
    // Bytes the PackBits runs of the segment give, counted up to `enough`.
    static quint64 decodedLength(const char* segment, qint64 length, quint64 enough);
};
