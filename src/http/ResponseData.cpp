/*
 * Builds answers as plain values: a status, header entries and a writer that holds or describes
 * the body. The named factories go through three local helpers, one for a bare status, one for a
 * status with a message, one for JSON, and those that carry text or JSON end in setBody. A new
 * answer starts as 200 with an empty body, so a factory changes just what differs from that. No
 * state is shared between calls.
 */
#include "http/ResponseData.h"

#include "http/ByteArrayBodyWriter.h"
#include "http/EmptyBodyWriter.h"
#include "http/FileBodyWriter.h"
#include "http/HttpStatus.h"
#include "http/MultipartBodyWriter.h"

#include <QJsonDocument>

namespace Http {

namespace {

ResponseData responseDataWithStatus(int status)
{
    ResponseData answer;
    answer.status = status;
    return answer;
}

// An empty message leaves out the content-type as well as the body: badRequest("") is a bare 400,
// while badRequest("no id") is a 400 with a text/plain body of 5 bytes.
ResponseData refusalWithText(int status, const QString& message)
{
    ResponseData answer = message.isEmpty() ? ResponseData() : ResponseData::text(message);
    // Set last, because both branches above yield an answer whose status is still 200.
    answer.status = status;
    return answer;
}

// The status stays 200. Indented output puts line breaks and spaces into the body, so it is longer
// than the compact form.
ResponseData responseDataJson(const QJsonDocument& document)
{
    ResponseData answer;
    Headers::add(answer.headers, Headers::contentType, QStringLiteral("application/json; charset=UTF-8"));
    answer.setBody(document.toJson(QJsonDocument::Indented));
    return answer;
}

}  // namespace

// The factories that set nothing but a status rely on this writer to keep the body non-null.
ResponseData::ResponseData() : body(std::make_unique<EmptyBodyWriter>())
{
}
// Moving takes the body writer along, so the moved-from answer holds a null body until it is
// assigned again or its slot goes through makeEmptyBody.
ResponseData::ResponseData(ResponseData&&) noexcept = default;
ResponseData& ResponseData::operator=(ResponseData&&) noexcept = default;
ResponseData::~ResponseData() = default;

// Status 200 and the empty body are mere defaults here; a non-null `deferred` is what marks the
// answer as one still to be made.
ResponseData ResponseData::later(QThreadPool& pool, DeferredAnswer::Work work)
{
    ResponseData answer;
    answer.deferred = std::make_shared<DeferredAnswer>(pool, std::move(work));
    return answer;
}

// Replaces and destroys the previous writer. Headers are untouched, so the caller adds the
// content-type, as text() does.
void ResponseData::setBody(const QByteArray& bytes)
{
    body = std::make_unique<ByteArrayBodyWriter>(bytes);
}

void ResponseData::setMultipartBody(const QVector<MultipartPart>& parts)
{
    body = std::make_unique<MultipartBodyWriter>(parts);
}

// Offset and length go to the writer as given; a partial answer's status and headers are the
// caller's to set.
void ResponseData::setFileBody(const QString& path, qint64 offset, qint64 length)
{
    body = std::make_unique<FileBodyWriter>(path, offset, length);
}

ResponseData ResponseData::ok()
{
    return responseDataWithStatus(Status::ok);
}

ResponseData ResponseData::text(const QString& text)
{
    ResponseData answer;
    Headers::add(answer.headers, Headers::contentType, QStringLiteral("text/plain; charset=UTF-8"));
    // The bytes must match the charset declared above; "é" becomes two bytes.
    answer.setBody(text.toUtf8());
    return answer;
}

ResponseData ResponseData::jsonObject(const QJsonObject& object)
{
    return responseDataJson(QJsonDocument(object));
}

ResponseData ResponseData::jsonArray(const QJsonArray& array)
{
    return responseDataJson(QJsonDocument(array));
}

ResponseData ResponseData::noContent()
{
    return responseDataWithStatus(Status::noContent);
}

ResponseData ResponseData::badRequest(const QString& message)
{
    return refusalWithText(Status::badRequest, message);
}

ResponseData ResponseData::unauthorized()
{
    return responseDataWithStatus(Status::unauthorized);
}

ResponseData ResponseData::forbidden()
{
    return responseDataWithStatus(Status::forbidden);
}

ResponseData ResponseData::notFound()
{
    return responseDataWithStatus(Status::notFound);
}

ResponseData ResponseData::notFound(const QString& message)
{
    return refusalWithText(Status::notFound, message);
}

ResponseData ResponseData::methodNotAllowed(const QStringList& allowed)
{
    ResponseData answer = responseDataWithStatus(Status::methodNotAllowed);
    // GET and HEAD give "GET, HEAD"; an empty list still adds the header, with an empty value.
    Headers::add(answer.headers, QStringLiteral("allow"), allowed.join(QStringLiteral(", ")));
    return answer;
}

ResponseData ResponseData::notAcceptable()
{
    return responseDataWithStatus(Status::notAcceptable);
}

ResponseData ResponseData::conflict()
{
    return responseDataWithStatus(Status::conflict);
}

ResponseData ResponseData::conflict(const QString& message)
{
    return refusalWithText(Status::conflict, message);
}

ResponseData ResponseData::payloadTooLarge()
{
    return refusalWithText(Status::payloadTooLarge,
                           QStringLiteral("The request body is larger than this server takes"));
}

ResponseData ResponseData::unsupportedMediaType()
{
    return refusalWithText(Status::unsupportedMediaType,
                           QStringLiteral("The request body's content type is not one this resource takes"));
}

ResponseData ResponseData::rangeNotSatisfiable()
{
    return responseDataWithStatus(Status::rangeNotSatisfiable);
}

ResponseData ResponseData::tooManyRequests(qint64 retryAfterSeconds)
{
    ResponseData answer = responseDataWithStatus(Status::tooManyRequests);
    Headers::add(answer.headers, QStringLiteral("retry-after"), QString::number(retryAfterSeconds));
    return answer;
}

ResponseData ResponseData::internalServerError()
{
    return responseDataWithStatus(Status::internalServerError);
}

ResponseData ResponseData::internalServerError(const QString& reason)
{
    return refusalWithText(Status::internalServerError, reason);
}

ResponseData ResponseData::serviceUnavailable(qint64 retryAfterSeconds, const QString& reason)
{
    ResponseData answer = refusalWithText(Status::serviceUnavailable, reason);
    // Added to the finished refusal, so the header is there even when the reason is empty and no
    // body goes with it.
    Headers::add(answer.headers, QStringLiteral("retry-after"), QString::number(retryAfterSeconds));
    return answer;
}

ResponseData ResponseData::notImplemented()
{
    return responseDataWithStatus(Status::notImplemented);
}

ResponseData ResponseData::insufficientStorage()
{
    return responseDataWithStatus(Status::insufficientStorage);
}

void makeEmptyBody(std::unique_ptr<BodyWriter>& slot)
{
    // A writer already in the slot is kept; just a null one, such as a move leaves behind, is
    // replaced.
    if (!slot)
        slot = std::make_unique<EmptyBodyWriter>();
}

}
