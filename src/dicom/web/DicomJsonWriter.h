#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <iosfwd>

class DcmFileFormat;
class DcmItem;
class DcmJsonFormat;

// DICOM JSON as the toolkit's writer writes it, in time proportional to the values: the items,
// sequences and multi-valued texts are written here, each text read once (see StringElementValues
// and PersonNameJson), and FD and FL values exactly (see FloatingElementValues: the toolkit rounds
// them and can't write NaN or the infinities); every other element by the toolkit, which reads
// those values by index at no cost (integers, AT, single texts, inline binary and bulk data URIs).
class DicomJsonWriter {
public:
    // As DcmItem::writeJsonExt: the item's elements without group lengths, in braces when asked,
    // then a newline when asked.
    static OFCondition write(std::ostream& out, DcmItem& item, DcmJsonFormat& format, bool braces, bool newline);
    // As DcmFileFormat::writeJson: the data set as one object, after the meta information when
    // the format prints it.
    static OFCondition write(std::ostream& out, DcmFileFormat& file, DcmJsonFormat& format);
};
