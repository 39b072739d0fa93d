#pragma once

#include "dicom/records/AttributeTag.h"

#include <QString>
#include <QStringList>
#include <QVector>

// The attributes a DICOMweb search adds to its results at the client's request ("includefield").
class IncludeFields {
public:
    // The tag that names no attribute: an include-field name that is not understood.
    static constexpr AttributeTag unknownTag{0xFFFF, 0xFFFF};

    // What includefield=all stands for: the 31 attributes the index can fill, in a fixed order.
    static QVector<AttributeTag> allTags();
    // Only the text after the last "." counts; eight hexadecimal digits give the tag, anything else
    // is looked up as a dictionary keyword; unknownTag when neither works.
    static AttributeTag parseTagKeyword(const QString& name);
    // The tags of the values in order (each value one name, not split at commas), or allTags()
    // when one value is "all".
    static QVector<AttributeTag> resolve(const QStringList& values);
};
