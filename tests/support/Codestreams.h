#pragma once

#include <QByteArray>
#include <QtGlobal>

// Compressed frames written byte by byte, headers naming the picture asked for, for the checks of
// what frames announce and the decoders' bounds (tests, fuzz seeds, benchmarks).
namespace Codestreams {

// SOI, a frame header (C0 baseline, C2 progressive, F7 JPEG-LS) naming rows x columns of one 8-bit
// component, and EOI.
QByteArray jpegHeader(quint8 frameMarker, quint32 rows, quint32 columns);

// A JPEG 2000 codestream of one 8-bit component: SIZ with square tiles of `tile`, COD with `levels`
// decomposition levels, QCD without quantisation; with `blank`, its one tile (`tile` covering the
// picture) whose packets are all empty, a blank picture; else no tile at all.
QByteArray jpeg2000(quint32 rows, quint32 columns, quint32 tile, int levels, bool blank);

// The codestream wrapped as a JP2 file: signature, file type, header (rows x columns, 8 bits) and
// codestream boxes.
QByteArray jp2(const QByteArray& codestream, quint32 rows, quint32 columns);

// An RLE frame whose header names `segments` segments, each of runs of 128 zeros filling
// `segmentBytes`.
QByteArray rle(int segments, quint64 segmentBytes);

}
