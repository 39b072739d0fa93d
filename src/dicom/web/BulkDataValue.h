#pragma once

#include "dicom/web/BulkDataPath.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The value of one element of a stored object, at its top level or in a sequence item, as the bulk
// data route sends it.
class BulkDataValue {
public:
    // The bytes of the element's value, compressed pixel data decoded to native samples (little
    // endian); nothing when the file can't be read or decoded, or the element is missing or empty.
    static std::optional<QByteArray> read(const QString& path, const BulkDataPath& value);
    // Whether the object's dataset has the element where the path says; nothing when the file can't
    // be read.
    static std::optional<bool> contains(const QString& path, const BulkDataPath& value);
};
