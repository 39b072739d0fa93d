#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <vector>

// Encapsulated pixel data built and taken apart item by item, for decoder tests.
namespace Encapsulated {

using Bytes = std::vector<Uint8>;

// The fragment items (after the offset table) of the dataset's representation in the syntax.
std::vector<Bytes> fragments(DcmDataset& dataset, E_TransferSyntax syntax);

// Replaces the dataset's pixel data by these fragments behind the given offset table (empty:
// none), as the original representation in the syntax.
void replace(DcmDataset& dataset, const std::vector<Bytes>& fragments, E_TransferSyntax syntax,
             const Bytes& offsetTable = {});

// Splits bytes into `parts` consecutive pieces of even length (the last takes the rest).
std::vector<Bytes> split(const Bytes& bytes, size_t parts);

}
