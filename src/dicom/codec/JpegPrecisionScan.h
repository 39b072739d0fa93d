#pragma once

#include <QByteArray>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

class DcmDataset;

// The walk over a JPEG codestream's markers with which DCMTK's JPEG decoder (3.6.7) learns the
// sample precision before it decodes a frame: from the start of the frame's first fragment to
// its first frame header, each marker segment stepped over by its length, RSTn, SOI, EOI and the
// reserved markers by two bytes, a fill byte by one. On TEM (FF 01) it doesn't move, and loops
// for ever; any other byte ends it.
class JpegPrecisionScan {
public:
    // Whether the decoder of the syntax walks so: the JPEG processes (not JPEG-LS).
    static bool walks(E_TransferSyntax syntax);
    // Whether the walk over these bytes reaches a TEM marker, where it would never end.
    static bool loopsForEver(const QByteArray& codestream);
    // Whether decoding the object whole would loop so: its pixel data is in a JPEG process
    // syntax, and the walk over its first fragment, the only one the decoder walks then, reaches
    // TEM.
    static bool loopsDecodingWhole(DcmDataset& dataset);
};
