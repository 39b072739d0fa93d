#pragma once

#include "core/ThrottledCount.h"

#include <QString>
#include <QStringList>

#include <type_traits>

// Lines about a DIMSE server and its associations keep the text they had when Qt's debug stream
// wrote them, since the log is searched for them: the pieces of a line one space apart, and the
// service name in double quotes.
namespace Dicom {

namespace LinePiece {

inline QString text(const QString& piece)
{
    return piece;
}

inline QString text(const char* piece)
{
    return QString::fromUtf8(piece);
}

template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
QString text(Integer piece)
{
    return QString::number(piece);
}

}

template <typename... Pieces>
QString spacedLine(const Pieces&... pieces)
{
    return QStringList{LinePiece::text(pieces)...}.join(QLatin1Char(' '));
}

// "<service>" and the pieces.
template <typename... Pieces>
QString serviceLine(const QString& serviceName, const Pieces&... pieces)
{
    return spacedLine(QStringLiteral("\"%1\"").arg(serviceName), pieces...);
}

// "<service>" DicomConnection # <n> and the pieces: a line about one association.
template <typename... Pieces>
QString connectionLine(const QString& serviceName, int connectionNumber, const Pieces&... pieces)
{
    return serviceLine(serviceName, " DicomConnection #", connectionNumber, pieces...);
}

// Warns with the line at once, then at most once a second per count with how many came since the
// last line: a flood of failing connections writes a line a second rather than one each.
void logThrottled(ThrottledCount& count, const QString& line);

}
