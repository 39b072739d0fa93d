#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctagkey.h"

#include <QString>

// A tag with the text of its value, as read from a sequence item.
struct TagValue {
    DcmTagKey tag;
    QString value;
};
