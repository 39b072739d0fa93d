#include "http/RequestJson.h"

#include "http/DocumentBody.h"
#include "http/HttpStatus.h"
#include "http/Request.h"
#include "http/ResponseData.h"

#include <QJsonDocument>
#include <QtDebug>

namespace Http {

QJsonObject parseRequestJson(const Request& request, const QStringList& requiredKeys, ResponseData* answer)
{
    if (DocumentBody::isTooLarge(request)) {
        qCritical("request JSON of %lld bytes refused", request.body.size());
        if (answer)
            *answer = ResponseData::payloadTooLarge();
        return {};
    }
    QJsonParseError error;
    const DocumentBody::Turn turn;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical("failed to parse request JSON: %s", qPrintable(error.errorString()));
        if (answer)
            answer->status = Status::badRequest;
        return {};
    }
    const QJsonObject object = document.object();
    for (const QString& key : requiredKeys) {
        if (object.contains(key))
            continue;
        if (answer) {
            *answer = ResponseData::text(QStringLiteral("request json has no %1").arg(key));
            answer->status = Status::badRequest;
        }
        return {};
    }
    return object;
}

}
