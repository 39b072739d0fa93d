#include "api/ReceiverRequestProcessor.h"

#include "api/MediaType.h"
#include "api/TransferSessions.h"
#include "exchange/ReceiverContext.h"
#include "http/HttpStatus.h"
#include "http/ItemsRangePaging.h"
#include "http/RequestJson.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QStorageInfo>
#include <QUrlQuery>

using Http::ResponseData;

namespace {

const QString expectedSizeKey = QStringLiteral("expectedSize");

// The open session of the route; null when there is none or it has finished.
QSharedPointer<ReceiverContext> openSession(ContextManager<ReceiverContext>& sessions,
                                            const ReceiverRequestProcessor::Parameters& parameters)
{
    QSharedPointer<ReceiverContext> session = TransferSessions::find(sessions, parameters);
    return session && !session->isFinished() ? session : nullptr;
}

ResponseData receiverWithStatus(int status)
{
    ResponseData answer;
    answer.status = status;
    return answer;
}

ResponseData receiveAnswer(FileReceiver::Result result)
{
    switch (result) {
    case FileReceiver::Result::Complete:
    case FileReceiver::Result::Partial:
        return ResponseData::ok();
    case FileReceiver::Result::LengthRequired:
        return receiverWithStatus(Http::Status::lengthRequired);
    case FileReceiver::Result::BadRange:
    case FileReceiver::Result::BadName:
        return ResponseData::badRequest(QString());
    case FileReceiver::Result::RangeNotSatisfied:
        return ResponseData::rangeNotSatisfiable();
    case FileReceiver::Result::WriteFailed:
        break;
    }
    return ResponseData::internalServerError();
}

std::optional<ReceiverContext::Listing> listing(const Http::Request& request)
{
    const QString type = QUrlQuery(request.url).queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded);
    if (type.isEmpty() || type == QLatin1String("pending"))
        return ReceiverContext::Listing::Pending;
    if (type == QLatin1String("committed"))
        return ReceiverContext::Listing::Committed;
    if (type == QLatin1String("failed"))
        return ReceiverContext::Listing::Failed;
    return std::nullopt;
}

// A commit that refused files still fails as a whole, and names each refused file with its reason:
// {"refused": [{"file", "reason"}]}.
ResponseData refusedFilesAnswer(const std::vector<ReceiverContext::Refused>& refused)
{
    QJsonArray files;
    for (const ReceiverContext::Refused& file : refused)
        files.append(QJsonObject{{QStringLiteral("file"), file.fileName}, {QStringLiteral("reason"), file.reason}});
    ResponseData answer = ResponseData::jsonObject({{QStringLiteral("refused"), files}});
    answer.status = Http::Status::internalServerError;
    return answer;
}

}  // namespace

ResponseData ReceiverRequestProcessor::createSession(ContextManager<ReceiverContext>& sessions,
                                                     const Http::Request& request, const Parameters&)
{
    if (!Http::Headers::value(request.headers, Http::Headers::contentType).contains(jsonMediaType, Qt::CaseInsensitive))
        return ResponseData::unsupportedMediaType();
    ResponseData refusal;
    const QJsonObject body = Http::parseRequestJson(request, {expectedSizeKey}, &refusal);
    if (body.isEmpty())
        return refusal;
    const QString folder = ServicesSettings::instance()->workFolder();
    if (!QDir().mkpath(folder))
        return ResponseData::insufficientStorage();
    const qint64 expectedSize = body.value(expectedSizeKey).toVariant().toLongLong();
    if (QStorageInfo(folder).bytesAvailable() < expectedSize)
        return ResponseData::insufficientStorage();
    const QSharedPointer<ReceiverContext> session = sessions.create();
    return TransferSessions::created(
        request, QStringLiteral("receiver"), session->id(),
        {{QStringLiteral("chunkSize"), HttpServiceSettings::instance()->maxHttpPayloadSize()}});
}

ResponseData ReceiverRequestProcessor::receiveFile(ContextManager<ReceiverContext>& sessions,
                                                   const Http::Request& request, const Parameters& parameters)
{
    const QSharedPointer<ReceiverContext> session = openSession(sessions, parameters);
    if (!session)
        return ResponseData::notFound();
    return receiveAnswer(session->receive(request));
}

ResponseData ReceiverRequestProcessor::getFiles(ContextManager<ReceiverContext>& sessions, const Http::Request& request,
                                                const Parameters& parameters)
{
    const Http::ItemsRangePaging paging(request);
    if (std::optional<ResponseData> refusal = paging.refusal())
        return std::move(*refusal);
    const QSharedPointer<ReceiverContext> session = openSession(sessions, parameters);
    if (!session)
        return ResponseData::notFound();
    const std::optional<ReceiverContext::Listing> which = listing(request);
    if (!which)
        return ResponseData::badRequest(QStringLiteral("Incorrect type parameter specified."));
    const QJsonArray all = session->list(*which);
    QJsonArray page;
    for (qint64 i = paging.offset(); i < all.size() && i - paging.offset() < paging.limit(); ++i)
        page.append(all.at(int(i)));
    return paging.answer(page, all.size());
}

ResponseData ReceiverRequestProcessor::commit(ContextManager<ReceiverContext>& sessions,
                                              StoreDicomFileOperationManager& pipeline, const Http::Request&,
                                              const Parameters& parameters)
{
    const QSharedPointer<ReceiverContext> session = openSession(sessions, parameters);
    if (!session)
        return ResponseData::notFound();
    const ReceiverContext::Commit done = session->commit(pipeline);
    switch (done.result) {
    case ReceiverContext::CommitResult::Imported:
        return ResponseData::noContent();
    case ReceiverContext::CommitResult::SomeFailed:
        return refusedFilesAnswer(done.refused);
    case ReceiverContext::CommitResult::Finished:
    case ReceiverContext::CommitResult::NothingPending:
        break;
    }
    return ResponseData::internalServerError();
}

ResponseData ReceiverRequestProcessor::deleteSession(ContextManager<ReceiverContext>& sessions, const Http::Request&,
                                                     const Parameters& parameters)
{
    const QSharedPointer<ReceiverContext> session = openSession(sessions, parameters);
    if (!session)
        return ResponseData::notFound();
    session->finish();
    sessions.remove(session->id());
    return ResponseData::noContent();
}
