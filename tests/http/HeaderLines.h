#pragma once

#include "http/Headers.h"

#include <QList>
#include <QPair>

using HeaderLines = QList<QPair<QString, QString>>;

// The header map of lines as a request would bring them, in order.
inline Http::Headers headersFrom(const HeaderLines& lines)
{
    Http::Headers headers;
    for (const auto& line : lines)
        Http::Headers::add(headers, line.first, line.second);
    return headers;
}
