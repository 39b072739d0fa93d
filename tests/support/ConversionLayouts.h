#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// Stored pixel data of the layouts whose conversion into another syntax is easily made wrong, for
// tests that compare what a retrieval sends with what converting the whole object gives.
namespace ConversionLayouts {

enum class Kind {
    Plain,
    WordsOf8Bits,  // 8-bit samples in Pixel Data of VR OW
    Palette,  // PALETTE COLOR with its three tables
    Overlay,  // an overlay in the unused high bits of 16-bit samples
    SingleBit,  // one bit a sample, frames packed one after the other
    Packed12,  // Bits Allocated 12, samples packed
};

struct Layout {
    const char* name;
    E_TransferSyntax stored;
    Kind kind;
    Uint16 samples;
    Uint16 bitsAllocated;
    int frames;
    Uint16 rows;
    Uint16 columns;
};

// Odd 8-bit frames in OW (grey 255 x 255, RGB 15 x 17) stored native (little and big endian,
// implicit) and compressed, palette colour, an overlay in the pixel data, 1 and 12 bits.
extern const Layout layouts[];
extern const int layoutCount;

// The layout's object (with a Derivation Description and a lossy ratio of an earlier compression,
// which encoders write theirs after) in its stored syntax; null when it can't be made.
std::unique_ptr<DcmDataset> make(const Layout& layout);
// The same saved as a file at the path; false when it can't be.
bool save(const Layout& layout, const QString& path);
// Layout `index` saved as object `<study>.<index>.1` of series `<study>.<index>` of the study (of
// Patient ID "PL").
bool saveInStudy(int index, const char* studyUid, const QString& path);
QString instanceUid(int index, const char* studyUid);
// What storescu proposes to send a file stored in the syntax as it is.
QStringList storescuOptions(E_TransferSyntax stored);

// The syntaxes a retrieval is asked for in the routes' tests: native, deflated and compressed,
// those whose encoders write what every frame gives first among them.
extern const E_TransferSyntax routeTargets[];
extern const int routeTargetCount;

// The data set (alone, as sent) of the stored file converted whole into the target syntax; empty
// when it can't be (the codecs registered).
QByteArray wholeConversion(const QString& storedPath, E_TransferSyntax target);
// The data set alone written in the syntax (deflated where it is), as an association sends it.
QByteArray dataSetBytes(DcmDataset& dataset, E_TransferSyntax syntax);
// The bytes of a DICOM file after its meta information: the data set as it arrived, in a file
// storescp wrote bit-preserving (+B).
QByteArray dataSetOfFile(const QString& path);
// The bytes with the byte that pads each odd JPEG-LS codestream (after its end marker, before the
// next item) set to zero: DCMTK's JPEG-LS encoder never sets it, so that two conversions of the
// same object differ there.
QByteArray withJpegLsPaddingCleared(QByteArray bytes, E_TransferSyntax syntax);
// A data set sent in the syntax, made comparable with another sending of it: inflated where the
// syntax deflates it (where the deflater was flushed depends on the sender's buffers), its JPEG-LS
// padding cleared.
QByteArray comparable(const QByteArray& bytes, E_TransferSyntax syntax);

}
