#pragma once

#include "dicom/records/AttributeKey.h"

#include <QMap>
#include <QVariant>
#include <QVector>

// Keyed attribute values (AttributeKey -> value), ordered by key, one value per key. Carries values
// between datasets, query parameters, records and SQL conditions.
class AttributeMap : public QMap<int, QVariant> {
public:
    using QMap<int, QVariant>::QMap;

    // Copies every value of source into target, replacing values already there.
    static void merge(AttributeMap& target, const AttributeMap& source);
    // The keys of the map that belong to the level (AttributeLevel), ascending; empty for an
    // unknown level.
    static QVector<int> keysOfLevel(const AttributeMap& map, int level);
    static bool hasKeysOfLevel(const AttributeMap& map, int level);
};
