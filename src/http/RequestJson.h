#pragma once

#include <QJsonObject>
#include <QStringList>

namespace Http {

struct Request;
struct ResponseData;

// The request body as a JSON object holding every required key. Otherwise an empty object, and
// the answer (when given) becomes 400: empty for a body that is not JSON, "request json has no
// <key>" for the first missing key. A body holding an array or a single value counts as an
// object without keys. A body longer than the limit of documents is not parsed: the answer
// becomes 413.
QJsonObject parseRequestJson(const Request& request, const QStringList& requiredKeys, ResponseData* answer);

}
