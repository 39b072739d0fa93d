#pragma once

#include "http/MultipartBodyWriter.h"

namespace Http {

// A multipart body whose parts' files were made for this one answer: streamed as the socket
// drains and removed when the answer is done with them (sent, failed or dropped).
class TemporaryMultipartBodyWriter : public MultipartBodyWriter {
public:
    explicit TemporaryMultipartBodyWriter(const QVector<MultipartPart>& parts);
    ~TemporaryMultipartBodyWriter() override;

private:
    QStringList m_paths;
};

}
