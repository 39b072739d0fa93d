#include "api/SenderRequestProcessor.h"

#include "api/TransferSessions.h"
#include "core/logging/LogStream.h"
#include "exchange/UploadContext.h"

#include <QUrlQuery>

using Http::ResponseData;

namespace {

const QString dataTypeParameter = QStringLiteral("data-type");

QString queryValue(const Http::Request& request, const QString& name)
{
    return QUrlQuery(request.url).queryItemValue(name, QUrl::FullyDecoded);
}

// A body the session can't use is the client's fault, as is a study or series with nothing
// stored; a failed look-up in the index is not.
ResponseData senderStartRefusal(UploadContext::StartResult result, const QString& error)
{
    if (result == UploadContext::StartResult::Failed)
        return ResponseData::internalServerError();
    if (result == UploadContext::StartResult::NotFound)
        return ResponseData::notFound();
    return ResponseData::badRequest(error.trimmed());
}

}  // namespace

ResponseData SenderRequestProcessor::startUpload(ContextManager<UploadContext>& sessions, const Http::Request& request,
                                                 const Parameters&)
{
    QString dataType = queryValue(request, dataTypeParameter);
    if (dataType.isEmpty())
        dataType = QStringLiteral("dicom");
    UploadContext::Mode mode = UploadContext::Mode::Raw;
    if (dataType.compare(QLatin1String("dicom"), Qt::CaseInsensitive) == 0)
        mode = UploadContext::Mode::Dicom;
    else if (dataType != QLatin1String("raw"))
        return ResponseData::badRequest(
            QStringLiteral("Incorrect \"%1\" parameter value: %2").arg(dataTypeParameter, dataType));
    const QSharedPointer<UploadContext> session = sessions.create();
    QString error;
    int objectsCount = 0;
    const UploadContext::StartResult started = session->start(request.body, mode, error, objectsCount);
    if (started != UploadContext::StartResult::Started) {
        logWarn(LogModuleTag::Http) << "SenderRequestProcessor: failed to start upload process: " << error;
        // The client never learns the id of a session that did not start.
        sessions.remove(session->id());
        return senderStartRefusal(started, error);
    }
    return TransferSessions::created(request, QStringLiteral("sender"), session->id(),
                                     {{QStringLiteral("objectsCount"), objectsCount}});
}

ResponseData SenderRequestProcessor::getUploadState(ContextManager<UploadContext>& sessions,
                                                    const Http::Request& request, const Parameters& parameters)
{
    const QSharedPointer<UploadContext> session = TransferSessions::find(sessions, parameters);
    if (!session)
        return ResponseData::notFound();
    return ResponseData::jsonObject(session->stateJson(queryValue(request, QStringLiteral("last-image"))));
}

ResponseData SenderRequestProcessor::cancelUpload(ContextManager<UploadContext>& sessions, const Http::Request&,
                                                  const Parameters& parameters)
{
    return TransferSessions::remove(sessions, parameters);
}
