#include "http/TemporaryMultipartBodyWriter.h"

#include <QFile>

namespace Http {

TemporaryMultipartBodyWriter::TemporaryMultipartBodyWriter(const QVector<MultipartPart>& parts)
    : MultipartBodyWriter(parts)
{
    for (const MultipartPart& part : parts) {
        if (!part.filePath.isEmpty())
            m_paths << part.filePath;
    }
}

TemporaryMultipartBodyWriter::~TemporaryMultipartBodyWriter()
{
    // The base may still hold a file open; on this platform removing an open file is allowed.
    for (const QString& path : m_paths)
        QFile::remove(path);
}

}
