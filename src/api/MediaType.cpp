/*
 * Checks a request's content type and reads its JSON body, handing back a ready answer where it
 * refuses.
 */
#include "api/MediaType.h"

#include "http/Request.h"
#include "http/RequestJson.h"

bool hasMediaType(const Http::Request& request, const QString& mediaType)
{
    const QString contentType = Http::Headers::value(request.headers, Http::Headers::contentType);
    // Keeps what stands before the first semicolon, trimmed, so "text/plain ; charset=utf-8" is
    // compared as "text/plain".
    const QString essence = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    return essence.compare(mediaType, Qt::CaseInsensitive) == 0;
}

Http::ResponseData invalidJsonMember(const QString& member)
{
    return Http::ResponseData::badRequest(QStringLiteral("request json has an invalid %1").arg(member));
}

std::optional<Http::ResponseData> readJsonBody(const Http::Request& request, const QStringList& requiredKeys,
                                               QJsonObject& body)
{
    if (!hasMediaType(request, jsonMediaType))
        return Http::ResponseData::unsupportedMediaType();
    // Starts as a 400 so that an empty body is refused even where the reader sets no answer.
    Http::ResponseData refusal = Http::ResponseData::badRequest(QString());
    body = Http::parseRequestJson(request, requiredKeys, &refusal);
    if (body.isEmpty())
        return refusal;
    return std::nullopt;
}
