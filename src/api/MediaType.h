#pragma once

#include "http/ResponseData.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace Http {
struct Request;
}

// Whether the request's content type is exactly the media type (letter case aside), with or
// without parameters: "application/json; charset=utf-8" is JSON, "application/jsonp" is not.
bool hasMediaType(const Http::Request& request, const QString& mediaType);

inline const QString jsonMediaType = QStringLiteral("application/json");
inline const QString formMediaType = QStringLiteral("application/x-www-form-urlencoded");

// The JSON body holding the required keys, or the answer that refuses the request: 415 without a
// JSON content type, else 400 (the JSON reader's, naming a missing key).
std::optional<Http::ResponseData> readJsonBody(const Http::Request& request, const QStringList& requiredKeys,
                                               QJsonObject& body);
// 400 naming a member of the JSON body whose value is refused, as the reader names a missing one.
Http::ResponseData invalidJsonMember(const QString& member);
