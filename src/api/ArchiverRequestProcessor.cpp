/*
 * Answers the HTTP requests that create, list, watch, download and delete zip archives.
 * createArchive makes a session in the table and starts it; the handlers for a single session look
 * it up again by the id in the path on each request. No handler waits for the packing to end: a
 * client polls getState, and getResult has no content to give until the session is Finished.
 * Sessions are held through shared pointers, so one that a handler is using stays alive even if it
 * leaves the table meanwhile.
 */
#include "api/ArchiverRequestProcessor.h"

#include "api/TransferSessions.h"
#include "core/logging/LogStream.h"
#include "exchange/ArchiveContext.h"
#include "http/HttpStatus.h"
#include "http/ByteStretch.h"
#include "http/Range.h"
#include "http/RequestJson.h"

#include <QJsonArray>
#include <QJsonObject>

using Http::ResponseData;

namespace {

const QString studyUidKey = QStringLiteral("studyUid");
const QString seriesUidKey = QStringLiteral("seriesUid");

ResponseData noUidAnswer()
{
    return ResponseData::badRequest(QStringLiteral("request json has no %1 or %2").arg(studyUidKey, seriesUidKey));
}

}  // namespace

ResponseData ArchiverRequestProcessor::listSessions(ContextManager<ArchiveContext>& sessions, const Http::Request&,
                                                    const Parameters&)
{
    const QList<QSharedPointer<ArchiveContext>> live = sessions.sessions();
    if (live.isEmpty())
        return ResponseData::jsonObject({});
    QJsonArray list;
    for (const QSharedPointer<ArchiveContext>& session : live)
        list.append(
            QJsonObject{{QStringLiteral("id"), session->id()}, {QStringLiteral("status"), session->stateJson()}});
    return ResponseData::jsonArray(list);
}

ResponseData ArchiverRequestProcessor::createArchive(ContextManager<ArchiveContext>& sessions,
                                                     const Http::Request& request, const Parameters&)
{
    ResponseData refusal;
    const QJsonObject body = Http::parseRequestJson(request, {}, &refusal);
    // Failure is reported through the response object: a status other than ok means that refusal
    // is already the complete answer.
    if (refusal.status != Http::Status::ok) {
        logInfo(LogModuleTag::Http) << "ArchiverRequestProcessor: failed to parse request body";
        return refusal;
    }
    // An empty object gets the same 400 as one without either key; only the log line differs.
    if (body.isEmpty()) {
        logInfo(LogModuleTag::Http) << "ArchiverRequestProcessor: json object expected";
        return noUidAnswer();
    }
    // toString gives an empty string for a missing member and also for one that is not a string,
    // so {"studyUid": 5} is refused like a body without the key. One of the two is enough; if both
    // are given, both go to start.
    const QString studyUid = body.value(studyUidKey).toString();
    const QString seriesUid = body.value(seriesUidKey).toString();
    if (studyUid.isEmpty() && seriesUid.isEmpty()) {
        logInfo(LogModuleTag::Http) << "ArchiverRequestProcessor: no study or series specified";
        return noUidAnswer();
    }
    const QSharedPointer<ArchiveContext> session = sessions.create();
    if (!session->start(studyUid, seriesUid))
        return ResponseData::internalServerError();
    return TransferSessions::created(request, QStringLiteral("archiver"), session->id(),
                                     {{QStringLiteral("filesCount"), session->filesCount()}});
}

ResponseData ArchiverRequestProcessor::getState(ContextManager<ArchiveContext>& sessions, const Http::Request&,
                                                const Parameters& parameters)
{
    const QSharedPointer<ArchiveContext> session = TransferSessions::find(sessions, parameters);
    if (!session)
        return ResponseData::notFound();
    return ResponseData::jsonObject(session->stateJson());
}

ResponseData ArchiverRequestProcessor::deleteSession(ContextManager<ArchiveContext>& sessions, const Http::Request&,
                                                     const Parameters& parameters)
{
    return TransferSessions::remove(sessions, parameters);
}

ResponseData ArchiverRequestProcessor::getResult(ContextManager<ArchiveContext>& sessions, const Http::Request& request,
                                                 const Parameters& parameters)
{
    const QSharedPointer<ArchiveContext> session = TransferSessions::find(sessions, parameters);
    if (!session)
        return ResponseData::notFound();
    const Http::Range range = Http::Range::parse(Http::Headers::value(request.headers, Http::Headers::range));
    // Checked before the state, so a malformed range or a unit other than bytes is refused even
    // while the archive is still being packed.
    if (range.isPresent() && (!range.isValid() || !range.isBytes()))
        return ResponseData::rangeNotSatisfiable();
    if (session->state() != ArchiveContext::Finished)
        return ResponseData::noContent();
    const qint64 total = session->resultSize();
    // A negative size stands for failure; going on would put it into the headers and the length of
    // the body.
    if (total < 0)
        return ResponseData::internalServerError();
    ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, QStringLiteral("application/zip"));
    Http::Headers::add(answer.headers, Http::Headers::contentDisposition,
                       QStringLiteral("filename=\"%1\"").arg(session->archiveFileName()));
    if (!range.isPresent()) {
        Http::Headers::add(answer.headers, Http::Headers::contentRange, QStringLiteral("bytes */%1").arg(total));
        answer.setFileBody(session->archivePath(), 0, total);
        return answer;
    }
    const std::optional<Http::ByteStretch> part = Http::ByteStretch::of(range, total);
    if (!part) {
        // The size of the whole archive, so that the client can ask for a range it holds.
        ResponseData refusal = ResponseData::rangeNotSatisfiable();
        Http::Headers::add(refusal.headers, Http::Headers::contentRange, QStringLiteral("bytes */%1").arg(total));
        return refusal;
    }
    // For bytes 200-299 of a 1000-byte zip the header reads "bytes 200-299/1000". The last
    // position is inclusive, so the body starts at offset 200 and is 100 bytes long.
    answer.status = Http::Status::partialContent;
    Http::Headers::add(answer.headers, Http::Headers::contentRange,
                       QStringLiteral("bytes %1-%2/%3").arg(part->first).arg(part->last).arg(total));
    answer.setFileBody(session->archivePath(), part->first, part->length());
    return answer;
}
