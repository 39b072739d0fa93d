#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <cstddef>
#include <iosfwd>

class DcmDataset;

// A data set in the Native DICOM Model exactly as the toolkit's writer writes it, in time
// proportional to the values: sequences and multi-valued texts (person names among them) are
// written here, each text value read once (see StringElementValues); every other element by the
// toolkit, which reads those values by index at no cost.
class DicomXmlWriter {
public:
    // As DcmDataset::writeXML with DCMTypes::XF_useNativeModel added to `flags` (which may ask
    // for base64 values, an XML namespace or markup for non-ASCII characters).
    static OFCondition write(std::ostream& out, DcmDataset& dataset, size_t flags);
};
