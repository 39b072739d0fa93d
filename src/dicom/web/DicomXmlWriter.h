#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>
#include <dcmtk/ofstd/ofstring.h>

#include <cstddef>
#include <functional>
#include <iosfwd>

class DcmDataset;
class DcmTagKey;

// A data set in the Native DICOM Model as the toolkit's writer writes it, in time proportional to
// the values: sequences and multi-valued texts (person names among them) are written here, each
// text value read once (see StringElementValues); FD and FL values exactly (see
// FloatingElementValues); inline binary values of words in little-endian order, as DICOM JSON has
// them (the toolkit writes them big-endian); every other element by the toolkit, which reads those
// values by index at no cost.
class DicomXmlWriter {
public:
    // Names a binary value by the URL that serves it: true with `uri` set, false to write it as
    // the flags say.
    using BulkDataUri = std::function<bool(const DcmTagKey& tag, OFString& uri)>;

    // As DcmDataset::writeXML with DCMTypes::XF_useNativeModel added to `flags` (which may ask
    // for base64 values, an XML namespace or markup for non-ASCII characters); a binary value
    // `bulkDataUri` names is a BulkData element with its uri.
    static OFCondition write(std::ostream& out, DcmDataset& dataset, size_t flags,
                             const BulkDataUri& bulkDataUri = nullptr);
};
