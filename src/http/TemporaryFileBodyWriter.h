#pragma once

#include "http/BodyWriter.h"

namespace Http {

// A whole file made for one answer, streamed as the socket drains and removed when the answer is
// done with it (sent, failed or dropped).
class TemporaryFileBodyWriter : public BodyWriter {
public:
    TemporaryFileBodyWriter(const QString& path, qint64 size);
    ~TemporaryFileBodyWriter() override;

private:
    QString m_path;
};

}
