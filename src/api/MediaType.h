#pragma once

#include <QString>

namespace Http {
struct Request;
}

// Whether the request's content type is exactly the media type (letter case aside), with or
// without parameters: "application/json; charset=utf-8" is JSON, "application/jsonp" is not.
bool hasMediaType(const Http::Request& request, const QString& mediaType);

inline const QString jsonMediaType = QStringLiteral("application/json");
inline const QString formMediaType = QStringLiteral("application/x-www-form-urlencoded");
