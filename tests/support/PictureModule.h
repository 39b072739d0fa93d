#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctypes.h"

class DcmDataset;

// The attributes that describe a picture's pixels (grey or RGB, unsigned), for the objects the
// pixel tests, fuzz seeds and benchmarks make.
namespace PictureModule {

struct Shape {
    Uint16 rows = 0;
    Uint16 columns = 0;
    Uint16 samples = 1;
    Uint16 bitsAllocated = 8;
    Uint16 bitsStored = 8;
    // Number of Frames is written only when given.
    int frames = 0;
};

// Writes the SOP class (secondary capture) and instance, and the shape's image pixel attributes.
void write(DcmDataset& dataset, const char* sopInstanceUid, const Shape& shape);

}
