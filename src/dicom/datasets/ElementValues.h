#pragma once

#include "dicom/datasets/TagValue.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcelem.h"

#include <QString>
#include <QVariant>
#include <QVector>

// Readers of single element values into Qt values. `characterSet` is the dataset's whole
// Specific Character Set value, empty when it has none.

// Text VRs give one QString (several values stay joined by backslashes) without the spaces and NUL
// bytes that pad its end, in any order, and cut at a NUL inside; integers int (UL
// unsigned), FL float, FD double, several numbers a QVariantList, AT the tag as
// (group << 16) + element, OB/OW/UN a QByteArray. False, with `value` untouched, for sequences, the
// 64-bit VRs, Pixel Data and byte values not yet loaded.
bool elementToVariant(DcmElement* element, QVariant& value, const QString& characterSet);

// The first text element of the item, or inside its sequences, whose value holds a NUL byte, which
// no text may (spaces and NUL bytes that only pad its end, in any order, count not), or NUL bytes
// only; null when none does.
DcmElement* firstValueHoldingNul(DcmItem& item);

// Whether the element's text holds a NUL byte before the spaces and NUL bytes that pad its end (in
// any order); a value of padding only is an empty one here.
bool holdsNulInside(DcmElement& element);

// The element's text to its full length, as Latin-1: a NUL byte inside stays (where a C string
// would end), spaces and NUL bytes that only pad its end go. Empty when the element holds no text.
QString wholeText(DcmElement& element);

// The value of a top-level element; `text` is untouched unless the element is found and holds text.
OFCondition getDatasetString(DcmDataset* dataset, const DcmTagKey& tag, QString& text, const QString& characterSet);

// Appends {tag, text} for each of `tags` found anywhere inside the top-level sequence (first match,
// depth first), in order, stopping at the first tag not found.
OFCondition readSequenceValues(DcmDataset* dataset, const DcmTagKey& sequenceTag, const QVector<DcmTagKey>& tags,
                               QVector<TagValue>& values);
