/*
 * Measures texts against the width of their database columns and words the refusal for one that is
 * too long. The two setting functions build the entries, overlongReason judges a single one, and
 * the firstOverlong functions stop at the first misfit in the list. An empty reason means that the
 * text fits.
 */
#include "api/ColumnText.h"

#include "db/TextColumn.h"

#include <limits>

ColumnText ColumnText::settingValue(const QString& member, const QVariant& stored)
{
    // Where byteWidth() gives no value, the largest int stands in as the width, so that in
    // practice no text is too long.
    return {member, stored.toString(), TextColumn::byteWidth().value_or(std::numeric_limits<int>::max()),
            Measure::Utf8Bytes};
}

QVector<ColumnText> ColumnText::settingValues(const QHash<QString, QVariant>& staged,
                                              const QVector<QPair<QString, QString>>& membersAndKeys)
{
    QVector<ColumnText> texts;
    // The walk follows the list of members and not the hash, so the member reported first does not
    // depend on hash order.
    for (const auto& [member, key] : membersAndKeys) {
        const auto value = staged.constFind(key);
        if (value != staged.cend())
            texts << settingValue(member, *value);
    }
    return texts;
}

QString ColumnText::overlongReason() const
{
    if (measure == Measure::Utf8Bytes) {
        if (!TextColumn::exceeds(text, width))
            return QString();
        return QStringLiteral("request json has a %1 longer than the database keeps (%2 bytes as stored)")
            .arg(member)
            .arg(width);
    }
    if (!TextColumn::exceedsCharacters(text, width))
        return QString();
    return QStringLiteral("request json has a %1 of more than %2 characters").arg(member).arg(width);
}

QString ColumnText::firstOverlongReason(const QVector<ColumnText>& texts)
{
    for (const ColumnText& text : texts) {
        const QString reason = text.overlongReason();
        if (!reason.isEmpty())
            return reason;
    }
    return QString();
}

std::optional<Http::ResponseData> ColumnText::firstOverlong(const QVector<ColumnText>& texts)
{
    const QString reason = firstOverlongReason(texts);
    if (reason.isEmpty())
        return std::nullopt;
    return Http::ResponseData::badRequest(reason);
}
