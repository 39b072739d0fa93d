/*
 * Checks that an RLE frame can fill its byte planes by walking its run headers, without writing
 * out any sample. The segment check reads the frame's header, bounds each segment by the start of
 * the next, and has the run counter measure each one.
 */
#include "dicom/codec/RleSegments.h"

#include <QVector>

namespace {

constexpr int rleHeaderBytes = 64;
constexpr int rleMostSegments = 15;

// Bytes are widened as unsigned first, so one of 0x80 or more can't spread its sign into the
// others.
quint32 littleEndian32(const QByteArray& bytes, int at)
{
    return quint32(quint8(bytes.at(at))) | quint32(quint8(bytes.at(at + 1))) << 8
        | quint32(quint8(bytes.at(at + 2))) << 16 | quint32(quint8(bytes.at(at + 3))) << 24;
}

}  // namespace

bool RleSegments::decodeTo(const QByteArray& frame, int segments, quint64 segmentBytes)
{
    if (segments < 1 || segments > rleMostSegments || frame.size() < rleHeaderBytes
        || littleEndian32(frame, 0) != quint32(segments))
        return false;
    QVector<qint64> starts;
    for (int i = 0; i < segments; ++i)
        starts.append(littleEndian32(frame, 4 + 4 * i));
    // The frame's end closes the last segment, so each segment i runs from starts[i] to starts[i +
    // 1].
    starts.append(frame.size());
    for (int i = 0; i < segments; ++i) {
        const qint64 start = starts.at(i);
        const qint64 end = starts.at(i + 1);
        if (start < rleHeaderBytes || end < start || end > frame.size())
            return false;
        if (decodedLength(frame.constData() + start, end - start, segmentBytes) < segmentBytes)
            return false;
    }
    return true;
}

// Stops at the first run that reaches `enough`, so the result may exceed it by part of a run. A
// literal cut short by the segment's end counts only the bytes present.
quint64 RleSegments::decodedLength(const char* segment, qint64 length, quint64 enough)
{
    quint64 decoded = 0;
    qint64 at = 0;
    while (at < length && decoded < enough) {
        const int header = qint8(segment[at]);
        if (header >= 0) {  // a literal run of header + 1 bytes
            const qint64 literal = qMin<qint64>(header + 1, length - at - 1);
            decoded += quint64(literal);
            at += 1 + literal;
        } else if (header > -128) {  // one byte repeated 1 - header times
            // A repeat header in the last byte has no value to repeat and adds nothing.
            if (at + 1 >= length)
                break;
            // Header byte 0xFD reads as -3 and gives 4 bytes from 2 stored.
            decoded += quint64(1 - header);
            at += 2;
        } else {
            ++at;
        }
    }
    return decoded;
}
