#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Images of any depth, sign, colour layout and frame count, built in code, for codec tests.
namespace PixelImages {

constexpr const char* instanceUid = "1.2.826.0.1.3680043.2.1125.9.7.1";

struct Shape {
    Uint16 rows = 64;
    Uint16 columns = 80;
    Uint16 bitsAllocated = 16;
    Uint16 bitsStored = 16;
    bool isSigned = false;
    Uint16 samples = 1;
    Uint16 planar = 0;
    int frames = 1;  // more than one adds Number of Frames
    const char* photometric = "MONOCHROME2";
    const char* sopClassUid = UID_SecondaryCaptureImageStorage;
    const char* modality = "OT";
};

// A shape of the size and depth (Bits Stored as allocated), grey for one sample, RGB for three.
Shape sized(Uint16 rows, Uint16 columns, Uint16 bitsAllocated, Uint16 samples);

// Smooth ramps with a little noise, spread over the whole range of Bits Stored (negative values
// too when signed), in explicit VR little endian.
std::unique_ptr<DcmDataset> make(const Shape& shape);
// The same as the instance "<series>.1" of the series in the study, of the patient.
std::unique_ptr<DcmDataset> makeInstance(const Shape& shape, const char* study, const char* series,
                                         const char* patientId);

// Which samples of an image of one bit a sample are set (1, drawn white), by frame, row and column
// (each from 0).
using BitPattern = std::function<bool(int frame, int row, int column)>;

// An image of one bit a sample (Bits Allocated 1, one sample, the shape's other attributes) whose
// frames are packed one after the other without padding, each byte's first sample in its lowest
// bit; explicit VR little endian.
std::unique_ptr<DcmDataset> singleBit(Shape shape, const BitPattern& set);

// One frame of such an image on its own: its bits from bit 0 of byte 0, the last byte padded with
// zero bits.
QByteArray singleBitFrame(Uint16 rows, Uint16 columns, int frame, const BitPattern& set);

// The grey (0 black to 255 white) an image shows at a sample, by row and column, when drawn as
// MONOCHROME2 through a window over the whole range of its Bits Stored.
using GreyPattern = std::function<int(int row, int column)>;

// Eight bands of greys 0, 36, ..., 252 across the columns: from the left in the top half of the
// rows, from the right in the bottom half.
GreyPattern greyBands(Uint16 rows, Uint16 columns);

// The unsigned sample of Bits Stored 1 or 8 to 16 that shows the grey: in the middle of the grey's
// share of the range; with one bit, 1 from grey 128 on.
Uint32 sampleShowing(Uint16 bitsStored, int grey);

// The grey that the samples showing `grey` are drawn as: the grey itself, with one bit 0 or 255.
int greyDrawn(Uint16 bitsStored, int grey);

// A grey image (one unsigned sample of the shape's Bits Allocated, 1, 8 or 16, and Bits Stored, no
// window of its own) whose every frame holds the samples showing the pattern.
std::unique_ptr<DcmDataset> grey(Shape shape, const GreyPattern& pattern);

// The native pixel data bytes of the dataset's current representation; empty when encapsulated.
std::vector<Uint8> nativeBytes(DcmDataset& dataset);

std::string text(DcmDataset& dataset, const DcmTagKey& tag);

// A name for a parameterised test from free text.
std::string testName(std::string text);

// Saves the dataset in the transfer syntax with a meta header and reads it back.
std::unique_ptr<DcmDataset> throughFile(DcmDataset& dataset, E_TransferSyntax syntax, const QString& path);

}
