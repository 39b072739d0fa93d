#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Objects compressed as modalities compress them, by the public encoders themselves: OpenJPEG's
// opj_compress and DCMTK's dcmcjpeg, dcmcjpls and dcmcrle (tests and benchmarks).
namespace RealImages {

// Noise in the low `bits` bits of every native sample (of 16 bits allocated, within Bits Stored), so
// that codestreams are as large as those of anatomy: a mammogram of 5,120 x 4,096 with 10 such bits
// of its 12 stored gives a lossless JPEG 2000 codestream of some 25 MB.
void roughen(DcmDataset& dataset, int bits);

// The dataset's one native frame (grey or RGB by pixel, 8 to 16 bits allocated, unsigned) as a
// JPEG 2000 codestream made by opj_compress with its defaults (one tile, 6 resolutions, lossless),
// or in tiles of `tile` (0: one tile), or lossy at `ratio` to 1 (0: lossless); its work files in
// `folder`. Empty when it failed.
QByteArray openJpeg(DcmDataset& dataset, int tile, int ratio, const QString& folder);

// The dataset's pixel data replaced by the codestream cut in `fragments` fragments, in the syntax.
void encapsulate(DcmDataset& dataset, const QByteArray& codestream, E_TransferSyntax syntax, int fragments);

// The file at `in` compressed by DCMTK's tool (dcmcjpeg, dcmcjpls, dcmcrle) with its options into
// `out`; false when the tool failed.
bool dcmtkEncoded(const QString& tool, const QStringList& options, const QString& in, const QString& out);

}
