#include "api/QueryFilter.h"

namespace QueryFilter {

QString value(const QUrlQuery& query, const char* name)
{
    return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

Sort sortOf(const QUrlQuery& query)
{
    const QString ascending = value(query, "sort-by-asc");
    if (!ascending.isEmpty())
        return {ascending, true};
    return {value(query, "sort-by-desc"), false};
}

AttributeMap conditions(const QUrlQuery& query, const std::vector<Item>& items, const DateRange& range)
{
    AttributeMap filter;
    for (const Item& item : items) {
        QString text = value(query, item.name);
        if (item.typed)
            text.replace(QLatin1Char(item.typed), QLatin1Char(item.meant));
        if (!text.isEmpty())
            filter.insert(item.key, text);
    }
    const QString after = value(query, range.after);
    const QString before = value(query, range.before);
    if (!after.isEmpty() || !before.isEmpty())
        filter.insert(range.key, QStringLiteral("%1-%2").arg(after, before));
    return filter;
}

}
