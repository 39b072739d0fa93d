#pragma once

#include "http/BodyWriter.h"

namespace Http {

// A body held in memory.
class ByteArrayBodyWriter : public BodyWriter {
public:
    explicit ByteArrayBodyWriter(const QByteArray& bytes) { appendBytes(bytes); }
};

}
