#pragma once

#include "http/ResponseData.h"

#include <QString>
#include <QVector>

#include <optional>

// A text of a request body as a column would keep it, the member it came from and the column's
// width in characters.
struct ColumnText {
    QString member;
    QString text;
    int width;

    // 400 naming the member of the first text longer than its column (both databases count
    // characters), as the JSON reader names a missing one; none when every text fits.
    static std::optional<Http::ResponseData> firstOverlong(const QVector<ColumnText>& texts);
};
