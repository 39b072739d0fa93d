#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"

// The text of a dataset as UTF-8, for the DICOM JSON and XML of the web services, which are UTF-8
// whatever character set the object was stored in.
class DatasetTextToUtf8 {
public:
    // The Specific Character Set of converted texts.
    static constexpr const char* utf8CharacterSet = "ISO_IR 192";

    enum class Controls {
        Keep,  // JSON escapes them
        Replace,  // XML 1.0 can't hold them, not even as references: each becomes U+FFFD
    };

    // Rewrites each string value of the dataset and of its sequence items from the Specific
    // Character Set in force there (the item's own or the one it inherits) into UTF-8, decoded as
    // the index decodes the values it keeps, and declares "ISO_IR 192" where a set was declared,
    // and at the top when a value was rewritten without one. Values of plain ASCII (and, with
    // Keep, its control characters) are left as they are.
    static void convert(DcmItem& dataset, Controls controls);

    // Whether the item declares a Specific Character Set, and one other than UTF-8.
    static bool declaresOtherSet(DcmItem& item);
};
