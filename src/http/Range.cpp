#include "http/Range.h"

#include <QRegularExpression>

namespace Http {

Range Range::parse(const QString& value)
{
    static const QRegularExpression form(QStringLiteral("(bytes|items)=(\\d*)-(\\d*)$"));
    Range range;
    if (value.isEmpty())
        return range;
    range.m_present = true;
    const QRegularExpressionMatch match = form.match(value);
    if (!match.hasMatch()) {
        range.m_valid = false;
        return range;
    }
    range.m_isBytes = match.capturedRef(1) == QLatin1String("bytes");
    range.m_noStart = match.capturedRef(2).isEmpty();
    range.m_noEnd = match.capturedRef(3).isEmpty();
    bool fits = true;
    if (!range.m_noStart)
        range.m_start = match.capturedRef(2).toLongLong(&fits);
    if (fits && !range.m_noEnd)
        range.m_end = match.capturedRef(3).toLongLong(&fits);
    const bool reversed = !range.m_noStart && !range.m_noEnd && range.m_end < range.m_start;
    range.m_valid = fits && !reversed;
    return range;
}

}
