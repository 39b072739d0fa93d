#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace Http {

struct Request;
struct ResponseData;

// The request body as a JSON object holding every required key. Otherwise an empty object, and
// the answer (when given) becomes the refusal:
// - 413 for a body longer than the limit of documents, which is not parsed;
// - 400 naming the member whose name or text holds a NUL character: no setting or column takes
//   one (PostgreSQL refuses it, MariaDB would keep it), so no handler ever sees it;
// - 400 with `refusalText` for a body that is not JSON or lacks a required key; when that is empty,
//   with the parser's reason, or "request json has no <key>" for the first missing key.
// A body holding an array or a single value counts as an object without keys.
QJsonObject parseRequestJson(const Request& request, const QStringList& requiredKeys, ResponseData* answer,
                             const QString& refusalText = QString());

}
