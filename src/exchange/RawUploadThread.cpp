/*
 * Uploads a series as a sequence of POSTs on one socket: first the JSON description, then one
 * request per object with the pixels of its first frame. requestUrl() builds the address of each
 * request, and sendAll() turns a stop, a failed post or an unreadable object into the state the
 * session ends with.
 */
#include "exchange/RawUploadThread.h"

#include "core/logging/LogStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

RawUploadThread::RawUploadThread(UploadContext& session, UploadTarget target, RecordList<DicomObject> objects,
                                 QJsonObject seriesDescription)
    : UploadThread(session, std::move(target), std::move(objects)), m_seriesDescription(std::move(seriesDescription))
{
}

// The destination URL with the items after its own, and "forward" naming the destination.
QUrl RawUploadThread::requestUrl(const QList<QPair<QString, QString>>& items) const
{
    const QByteArray forward = QJsonDocument(QJsonArray{m_target.url.toString()}).toJson(QJsonDocument::Indented);
    QUrl url = m_target.url;
    // Starts from the target's own query so that its items are kept: x=1 becomes x=1, then uid,
    // frame and forward. The "forward" value is a JSON array holding the unchanged target URL.
    QUrlQuery query(url);
    for (const auto& item : items)
        query.addQueryItem(item.first, item.second);
    query.addQueryItem(QStringLiteral("forward"), QString::fromUtf8(forward));
    url.setQuery(query);
    return url;
}

UploadContext::State RawUploadThread::sendAll(QTcpSocket& socket)
{
    const QByteArray description = QJsonDocument(m_seriesDescription).toJson(QJsonDocument::Indented);
    if (!post(socket, requestUrl({}), "application/json", description))
        return failure();
    for (const auto& object : m_objects) {
        if (stopRequested())
            return UploadContext::Canceled;
        // The check for frames also guards the first() below, which must not be called on an empty
        // list.
        if (!object->loadObject(false) || object->frames.isEmpty()) {
            logWarn(LogModuleTag::Http) << prefix() << ": failed to load object with SOP instance UID "
                                        << object->sopInstanceUid;
            return UploadContext::Failed;
        }
        const QUrl url = requestUrl(
            {{QStringLiteral("uid"), object->sopInstanceUid}, {QStringLiteral("frame"), QStringLiteral("0")}});
        if (!post(socket, url, "application/octet-stream", object->frames.first()->pixels))
            return failure();
        // Counted only once its POST succeeded.
        m_session.addProcessed(object->sopInstanceUid);
    }
    // A stop that came during the last POST still counts as canceled.
    return stopRequested() ? UploadContext::Canceled : UploadContext::Finished;
}
