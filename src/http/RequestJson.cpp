/*
 * Turns a request body into a JSON object, or into a refusal. The checks run from the cheapest on:
 * length, syntax, NUL characters, then required keys, and the first that fails fills the answer
 * and ends the work. The search for NULs walks the whole document depth first and builds a
 * readable path as it goes down.
 */
#include "http/RequestJson.h"

#include "http/DocumentBody.h"
#include "http/HttpStatus.h"
#include "http/Request.h"
#include "http/ResponseData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtDebug>

#include <optional>

namespace Http {

namespace {

QString memberPath(const QString& parent, const QString& name)
{
    return parent.isEmpty() ? name : parent + QLatin1Char('.') + name;
}

// Where below `value` (at `path`) the first NUL character lies: the path of a text holding one
// ("step[0].modality"), or the member whose name holds one; none when no text or name does.
std::optional<QString> nulPlace(const QJsonValue& value, const QString& path)
{
    if (value.isString())
        return value.toString().contains(QChar::Null) ? std::optional<QString>(path) : std::nullopt;
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i) {
            // For a NUL in the text of "modality", the path grows from "step" to "step[0]" here,
            // then to "step[0].modality" in the member loop below.
            if (std::optional<QString> place = nulPlace(array.at(i), path + QStringLiteral("[%1]").arg(i)))
                return place;
        }
        return std::nullopt;
    }
    // Numbers, booleans and null come here too: toObject() gives an empty object for them, so the
    // loop finds nothing.
    const QJsonObject object = value.toObject();
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        // The message names the parent, as the member's own name would carry the NUL into the
        // answer.
        if (member.key().contains(QChar::Null))
            return QStringLiteral("the name of a member of ") + (path.isEmpty() ? QStringLiteral("the body") : path);
        if (std::optional<QString> place = nulPlace(member.value(), memberPath(path, member.key())))
            return place;
    }
    return std::nullopt;
}

std::optional<QString> nulPlace(const QJsonDocument& document)
{
    return document.isArray() ? nulPlace(document.array(), QString()) : nulPlace(document.object(), QString());
}

void refuse(ResponseData* answer, const QString& text)
{
    // Without an answer the caller sees only the empty object, which a valid "{}" gives as well
    // when no key is required.
    if (answer)
        *answer = ResponseData::badRequest(text);
}

}  // namespace

QJsonObject parseRequestJson(const Request& request, const QStringList& requiredKeys, ResponseData* answer,
                             const QString& refusalText)
{
    // Comes before the conversion to bytes below, which would read a body in a file into memory.
    if (DocumentBody::isTooLarge(request)) {
        qCritical("request JSON of %lld bytes refused", request.body.size());
        if (answer)
            *answer = ResponseData::payloadTooLarge();
        return {};
    }
    QJsonParseError error;
    // Held until the function returns, so it spans the parsing and the checks after it.
    const DocumentBody::Turn turn;
    // A body that can't be read back from its file arrives here empty and is refused as invalid
    // JSON.
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical("failed to parse request JSON: %s", qPrintable(error.errorString()));
        refuse(answer,
               !refusalText.isEmpty() ? refusalText
                                      : QStringLiteral("request json is not valid JSON: %1 at byte %2")
                                            .arg(error.errorString())
                                            .arg(error.offset));
        return {};
    }
    // Leaves refusalText aside, so the client learns which member to correct.
    if (const std::optional<QString> place = nulPlace(document)) {
        refuse(answer, QStringLiteral("request json has a NUL character in %1").arg(*place));
        return {};
    }
    const QJsonObject object = document.object();
    for (const QString& key : requiredKeys) {
        // Presence is enough: a key whose value is null passes.
        if (object.contains(key))
            continue;
        refuse(answer, !refusalText.isEmpty() ? refusalText : QStringLiteral("request json has no %1").arg(key));
        return {};
    }
    return object;
}

}
