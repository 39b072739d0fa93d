#include "http/MultipartPart.h"

#include "http/FileRangeCopy.h"

#include <QFile>
#include <QStringList>

namespace Http {

QByteArray MultipartPart::head() const
{
    QStringList lines{QStringLiteral("--") + boundary};
    for (const QString& name : headers.uniqueKeys())
        lines << name + QStringLiteral(": ") + Headers::value(headers, name);
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n")).toLocal8Bit();
}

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
