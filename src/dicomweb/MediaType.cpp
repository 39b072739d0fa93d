#include "dicomweb/MediaType.h"

#include <algorithm>
#include <optional>

namespace {

const QString mediaTypeMultipartRelated = QStringLiteral("multipart/related");

MediaType fromTypeText(const QString& text)
{
    MediaType media;
    media.type = text.section(QLatin1Char('/'), 0, 0);
    media.subtype = text.contains(QLatin1Char('/')) ? text.section(QLatin1Char('/'), 1) : QString();
    return media;
}

QString mediaTypeUnquoted(QString text)
{
    return text.remove(QLatin1Char('"'));
}

// One range; nothing when a parameter that must be single is repeated.
std::optional<MediaType> parseRange(const QString& range)
{
    MediaType media;
    QStringList parts = range.split(QLatin1Char(';'));
    bool first = true;
    for (QString part : parts) {
        part = part.simplified().remove(QLatin1Char(' '));
        const bool typePart = first || part.startsWith(QLatin1String("type"));
        first = false;
        if (typePart) {
            if (part == mediaTypeMultipartRelated) {
                media.multipart = true;
                continue;
            }
            const MediaType named = fromTypeText(mediaTypeUnquoted(part.section(QLatin1Char('='), -1)));
            media.type = named.type;
            media.subtype = named.subtype;
            continue;
        }
        if (part.startsWith(QLatin1Char('q'))) {
            media.q = part.section(QLatin1Char('='), -1).toFloat();
            continue;
        }
        const QString name = part.section(QLatin1Char('='), 0, 0);
        const bool single
            = name.startsWith(QLatin1String("charset")) || name.startsWith(QLatin1String("transfer-syntax"));
        if (single && media.parameters.contains(name))
            return std::nullopt;
        media.parameters.insert(
            name, part.contains(QLatin1Char('=')) ? mediaTypeUnquoted(part.section(QLatin1Char('='), 1)) : QString());
    }
    return media;
}

}  // namespace

QVector<MediaType> MediaType::parseList(const QString& text)
{
    QVector<MediaType> list;
    if (text.isEmpty())
        return list;
    for (const QString& range : text.split(QLatin1Char(','))) {
        if (std::optional<MediaType> media = parseRange(range))
            list.append(*media);
    }
    return list;
}

MediaType MediaType::select(const QString& defaultType, const QStringList& offered, const QString& accepted)
{
    QVector<MediaType> ranges = parseList(accepted);
    std::stable_sort(ranges.begin(), ranges.end(), [](const MediaType& a, const MediaType& b) { return a.q > b.q; });
    for (const MediaType& range : ranges) {
        if (offered.contains(range.typeAndSubtype()))
            return range;
    }
    return fromTypeText(defaultType);
}
