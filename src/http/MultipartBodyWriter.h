#pragma once

#include "http/BodyWriter.h"
#include "http/MultipartPart.h"

#include <QVector>

namespace Http {

// A multipart body: per part "--boundary", its header lines, an empty line, its data (from memory
// or from its file) and CRLF; after the last part "--boundary--". File parts are measured once
// here, so a file that changes before it is sent breaks the announced length.
class MultipartBodyWriter : public BodyWriter {
public:
    explicit MultipartBodyWriter(const QVector<MultipartPart>& parts);
};

}
