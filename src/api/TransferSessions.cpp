/*
 * Builds the 201 answer for a new session, giving its id both in the JSON body and at the end of
 * the location header.
 */
#include "api/TransferSessions.h"

#include "http/HttpStatus.h"

Http::ResponseData TransferSessions::created(const Http::Request& request, const QString& kind, qint64 id,
                                             QJsonObject body)
{
    // An "id" already in the body is replaced.
    body.insert(QStringLiteral("id"), id);
    Http::ResponseData answer = Http::ResponseData::jsonObject(body);
    answer.status = Http::Status::created;
    Http::Headers::add(answer.headers, Http::Headers::location,
                       QStringLiteral("http://%1/v2/%2/%3")
                           .arg(Http::Headers::value(request.headers, QStringLiteral("host")), kind)
                           .arg(id));
    return answer;
}
