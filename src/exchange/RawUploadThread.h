#pragma once

#include "exchange/UploadThread.h"

#include <QJsonObject>

// Describes a series by its JSON description, then sends the native pixel bytes of the first
// frame of every object, one POST each, with the object's UID in the query.
class RawUploadThread : public UploadThread {
public:
    RawUploadThread(UploadContext& session, UploadTarget target, RecordList<DicomObject> objects,
                    QJsonObject seriesDescription);

protected:
    UploadContext::State sendAll(QTcpSocket& socket) override;

private:
    QUrl requestUrl(const QList<QPair<QString, QString>>& items) const;

    const QJsonObject m_seriesDescription;
};
