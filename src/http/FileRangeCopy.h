#pragma once

#include <QString>

class QIODevice;

namespace Http {

// Writes `length` bytes of the file from `offset` on (-1: to its end) to the device, a piece at a
// time, so that a large file is never held whole; false when reading or writing fails.
bool copyFileRange(const QString& path, qint64 offset, qint64 length, QIODevice& device);

}
