#include "http/TemporaryFileBodyWriter.h"

#include <QFile>

namespace Http {

TemporaryFileBodyWriter::TemporaryFileBodyWriter(const QString& path, qint64 size) : m_path(path)
{
    appendFile(path, 0, size);
}

TemporaryFileBodyWriter::~TemporaryFileBodyWriter()
{
    // The base still holds the file open; on this platform removing an open file is allowed.
    QFile::remove(m_path);
}

}
