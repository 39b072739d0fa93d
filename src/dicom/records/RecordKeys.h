#pragma once

#include "dicom/records/AttributeTag.h"

// What the attribute tables of the study, series and object levels (StudyAttributes,
// SeriesAttributes, ObjectAttributes) say about each AttributeKey they hold, gathered by key. Keys
// of the worklists are not in those tables.
class RecordKeys {
public:
    // The tag of the first row holding the key; the null tag when none has one (a row id).
    static AttributeTag tag(int key);
    // The AttributeLevel (Study, Series or Object) whose searches compare the key; -1 when no
    // record level matches it.
    static int matchLevel(int key);
    // The key's AttributeValueKind; -1 when no table holds the key.
    static int valueKind(int key);
    // The key's column in its level's table; null when it has none.
    static const char* column(int key);
    // How many leading characters of the column are compared (0: the whole value).
    static int compareLength(int key);
    // The column holding the canonical form of a date or time key; null when it has none.
    static const char* canonicalColumn(int key);
    // Whether the column holds the key's text as an integer.
    static bool storedAsInteger(int key);
};
