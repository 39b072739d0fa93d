#include "dicomweb/MediaType.h"

#include <algorithm>

namespace {

const QString mediaTypeMultipartRelated = QStringLiteral("multipart/related");

// Type and subtype are case-insensitive: kept in lower case, so that they compare as written.
MediaType fromTypeText(const QString& text)
{
    const QString lower = text.toLower();
    MediaType media;
    media.type = lower.section(QLatin1Char('/'), 0, 0);
    media.subtype = lower.contains(QLatin1Char('/')) ? lower.section(QLatin1Char('/'), 1) : QString();
    return media;
}

QString mediaTypeUnquoted(QString text)
{
    return text.remove(QLatin1Char('"'));
}

// A weight from 0 to 1; one that isn't a number leaves the range at full weight.
float weightOf(const QString& value)
{
    bool isNumber = false;
    const float q = value.toFloat(&isNumber);
    return isNumber ? qBound(0.0f, q, 1.0f) : 1.0f;
}

// One range; nothing when a parameter that must be single is repeated. Parameter names are
// case-insensitive and kept in lower case; values keep their case (a transfer syntax UID).
std::optional<MediaType> parseRange(const QString& range)
{
    MediaType media;
    QStringList parts = range.split(QLatin1Char(';'));
    bool first = true;
    for (QString part : parts) {
        part = part.simplified().remove(QLatin1Char(' '));
        const QString name = part.section(QLatin1Char('='), 0, 0).toLower();
        const bool typePart = first || name == QLatin1String("type");
        first = false;
        if (typePart) {
            if (part.compare(mediaTypeMultipartRelated, Qt::CaseInsensitive) == 0) {
                media.multipart = true;
                continue;
            }
            const MediaType named = fromTypeText(mediaTypeUnquoted(part.section(QLatin1Char('='), -1)));
            media.type = named.type;
            media.subtype = named.subtype;
            continue;
        }
        if (name == QLatin1String("q")) {
            media.q = weightOf(part.section(QLatin1Char('='), 1));
            continue;
        }
        const bool single
            = name.startsWith(QLatin1String("charset")) || name.startsWith(QLatin1String("transfer-syntax"));
        if (single && media.parameters.contains(name))
            return std::nullopt;
        media.parameters.insert(
            name, part.contains(QLatin1Char('=')) ? mediaTypeUnquoted(part.section(QLatin1Char('='), 1)) : QString());
    }
    return media;
}

// Whether a range of weight 0 ("not acceptable") covers the type, itself or by a wildcard.
bool refused(const QVector<MediaType>& ranges, const QString& typeAndSubtype)
{
    const QString type = typeAndSubtype.section(QLatin1Char('/'), 0, 0);
    return std::any_of(ranges.cbegin(), ranges.cend(), [&](const MediaType& range) {
        if (range.q > 0.0f)
            return false;
        const QString name = range.typeAndSubtype();
        return name == typeAndSubtype || name == QLatin1String("*/*")
            || (range.subtype == QLatin1String("*") && range.type == type);
    });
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

QVector<MediaType> MediaType::byWeight(const QString& text)
{
    QVector<MediaType> ranges = parseList(text);
    std::stable_sort(ranges.begin(), ranges.end(), [](const MediaType& a, const MediaType& b) { return a.q > b.q; });
    return ranges;
}

std::optional<MediaType> MediaType::choose(const QString& defaultType, const QStringList& offered,
                                           const QVector<MediaType>& ranges)
{
    for (const MediaType& range : ranges) {
        if (range.q > 0.0f && offered.contains(range.typeAndSubtype()))
            return range;
    }
    if (!refused(ranges, defaultType))
        return fromTypeText(defaultType);
    // The client refused the default: another offered type it did not refuse, if there is one.
    const auto other = std::find_if(offered.cbegin(), offered.cend(),
                                    [&ranges](const QString& type) { return !refused(ranges, type); });
    if (other == offered.cend())
        return std::nullopt;
    return fromTypeText(*other);
}
