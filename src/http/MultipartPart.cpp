#include "http/MultipartPart.h"

#include "http/FileRangeCopy.h"

#include <QFile>

namespace Http {

QByteArray MultipartPart::content() const
{
    if (!data.isEmpty() || filePath.isEmpty())
        return data;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(fileOffset))
        return {};
    return fileSize < 0 ? file.readAll() : file.read(fileSize);
}

bool MultipartPart::copyTo(QIODevice& device) const
{
    if (!data.isEmpty() || filePath.isEmpty())
        return device.write(data) == data.size();
    return copyFileRange(filePath, fileOffset, fileSize, device);
}

}
