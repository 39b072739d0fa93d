#include "http/MultipartBodyWriter.h"

#include <QFileInfo>
#include <QtDebug>

namespace Http {

namespace {

QByteArray partHead(const MultipartPart& part)
{
    QStringList lines{QStringLiteral("--") + part.boundary};
    for (const QString& name : part.headers.uniqueKeys())
        lines << name + QStringLiteral(": ") + Headers::value(part.headers, name);
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n")).toLocal8Bit();
}

}  // namespace

MultipartBodyWriter::MultipartBodyWriter(const QVector<MultipartPart>& parts)
{
    for (const MultipartPart& part : parts) {
        appendBytes(partHead(part));
        if (!part.data.isEmpty()) {
            appendBytes(part.data);
        } else {
            const QFileInfo file(part.filePath);
            if (file.isFile() && file.isReadable())
                appendFile(part.filePath, part.fileOffset,
                           part.fileSize < 0 ? file.size() - part.fileOffset : part.fileSize);
            else
                qWarning().noquote() << QStringLiteral("Server can't open the file for reading: ") + part.filePath;
        }
        appendBytes(QByteArrayLiteral("\r\n"));
    }
    if (!parts.isEmpty())
        appendBytes((QStringLiteral("--") + parts.constLast().boundary + QStringLiteral("--")).toLocal8Bit());
}

}
