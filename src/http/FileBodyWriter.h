#pragma once

#include "http/BodyWriter.h"

namespace Http {

// A stretch of a file, streamed from the file as the socket drains.
class FileBodyWriter : public BodyWriter {
public:
    FileBodyWriter(const QString& path, qint64 offset, qint64 length) { appendFile(path, offset, length); }
};

}
