#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcxfer.h"

// Converts a data set to a transfer syntax with the codecs registered at start-up, each target
// with its fixed codec parameters (lossy JPEG at quality 90, lossless JPEG with prediction 6,
// JPEG-LS with a near-lossless deviation of 2). A target without a codec here is refused with
// EC_IllegalParameter and leaves the data set as it was.
class TransferSyntaxConversion {
public:
    static OFCondition convert(DcmDataset& dataset, E_TransferSyntax target);
};
