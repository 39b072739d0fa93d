#pragma once

#include "dicom/records/AttributeTag.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctagkey.h"

// Between DCMTK's tag keys and the attribute tables' tags.
inline AttributeTag attributeTag(const DcmTagKey& key)
{
    return AttributeTag{key.getGroup(), key.getElement()};
}

inline DcmTagKey dcmTagKey(const AttributeTag& tag)
{
    return DcmTagKey(tag.group, tag.element);
}
