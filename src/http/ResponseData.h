#pragma once

#include "core/RoomHolding.h"
#include "http/BodyWriter.h"
#include "http/DeferredAnswer.h"
#include "http/Headers.h"
#include "http/MultipartPart.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVector>

#include <memory>

namespace Http {

// An answer as handlers build it: status, header entries and the body writer (never empty).
struct ResponseData {
    ResponseData();
    ResponseData(ResponseData&&) noexcept;
    ResponseData& operator=(ResponseData&&) noexcept;
    ~ResponseData();

    Headers headers;
    std::unique_ptr<BodyWriter> body;
    int status = 200;
    // Set instead of the rest when the answer is made later, off the connection's thread.
    std::shared_ptr<DeferredAnswer> deferred;
    // The room its body took while it waited for some (see AnswerRoom).
    RoomHolding charge;

    void setBody(const QByteArray& bytes);
    void setMultipartBody(const QVector<MultipartPart>& parts);
    // A stretch of a file, streamed when the answer is sent.
    void setFileBody(const QString& path, qint64 offset, qint64 length);

    // The answer that `work` makes on the pool (see DeferredAnswer); for route handlers, not for
    // headers middlewares.
    static ResponseData later(QThreadPool& pool, DeferredAnswer::Work work);
    static ResponseData ok();
    static ResponseData text(const QString& text);
    static ResponseData jsonObject(const QJsonObject& object);
    static ResponseData jsonArray(const QJsonArray& array);
    static ResponseData noContent();
    // Client errors with the message as their text (no body when it is empty).
    static ResponseData badRequest(const QString& message);
    static ResponseData unauthorized();
    static ResponseData forbidden();
    static ResponseData notFound();
    static ResponseData notFound(const QString& message);
    // 405 with "allow" listing the methods.
    static ResponseData methodNotAllowed(const QStringList& allowed);
    static ResponseData notAcceptable();
    static ResponseData conflict();
    static ResponseData conflict(const QString& message);
    // 413 and 415 with their reason as text.
    static ResponseData payloadTooLarge();
    static ResponseData unsupportedMediaType();
    static ResponseData rangeNotSatisfiable();
    // 429 with "retry-after" in whole seconds.
    static ResponseData tooManyRequests(qint64 retryAfterSeconds);
    static ResponseData internalServerError();
    // 500 with its reason as text.
    static ResponseData internalServerError(const QString& reason);
    static ResponseData notImplemented();
    // 503 with its reason as text and "retry-after" in whole seconds.
    static ResponseData serviceUnavailable(qint64 retryAfterSeconds, const QString& reason);
    static ResponseData insufficientStorage();
};

// Puts an empty body into an empty slot.
void makeEmptyBody(std::unique_ptr<BodyWriter>& slot);

}
