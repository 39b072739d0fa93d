/*
 * Posts the stored files one after another over the given socket and returns the state in which
 * the upload ends.
 */
#include "exchange/DicomUploadThread.h"

#include "core/logging/LogStream.h"

#include <QFile>

UploadContext::State DicomUploadThread::sendAll(QTcpSocket& socket)
{
    for (const auto& object : m_objects) {
        if (stopRequested())
            return UploadContext::Canceled;
        QFile file(object->filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            logInfo(LogModuleTag::Http) << "Failed to open DICOM file " << file.fileName() << ": "
                                        << file.errorString();
            return UploadContext::Failed;
        }
        if (!post(socket, m_target.url, "application/octet-stream", file.readAll()))
            return failure();
        // Reached only when post has succeeded, so the file at which an upload fails is not
        // reported as processed.
        m_session.addProcessed(object->sopInstanceUid);
    }
    return UploadContext::Finished;
}
