#include "api/ColumnText.h"

std::optional<Http::ResponseData> ColumnText::firstOverlong(const QVector<ColumnText>& texts)
{
    for (const ColumnText& text : texts) {
        // Characters beyond the 16-bit plane take two QChars but are one character to the database.
        if (text.text.size() > text.width && text.text.toUcs4().size() > text.width)
            return Http::ResponseData::badRequest(
                QStringLiteral("request json has a %1 of more than %2 characters").arg(text.member).arg(text.width));
    }
    return std::nullopt;
}
