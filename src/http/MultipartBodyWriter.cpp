/*
 * Lays out a multipart body as a sequence of memory and file pieces, queued in the order they are
 * to be sent.
 */
#include "http/MultipartBodyWriter.h"

#include <QFileInfo>
#include <QtDebug>

namespace Http {

MultipartBodyWriter::MultipartBodyWriter(const QVector<MultipartPart>& parts)
{
    for (const MultipartPart& part : parts) {
        appendBytes(part.head());
        // Data in memory win; the file is consulted only when they are empty.
        if (!part.data.isEmpty()) {
            appendBytes(part.data);
        } else {
            const QFileInfo file(part.filePath);
            // A negative fileSize means up to the file's end: size 100 and offset 40 give 60
            // bytes. An unreadable file leaves its part empty, but the head and CRLF are still
            // written, so the framing holds.
            if (file.isFile() && file.isReadable())
                appendFile(part.filePath, part.fileOffset,
                           part.fileSize < 0 ? file.size() - part.fileOffset : part.fileSize);
            else
                qWarning().noquote() << QStringLiteral("Server can't open the file for reading: ") + part.filePath;
        }
        appendBytes(QByteArrayLiteral("\r\n"));
    }
    // The closing delimiter takes the last part's boundary; without parts the body stays empty.
    if (!parts.isEmpty())
        appendBytes((QStringLiteral("--") + parts.constLast().boundary + QStringLiteral("--")).toLocal8Bit());
}

}
