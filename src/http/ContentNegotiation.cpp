#include "http/ContentNegotiation.h"

namespace {

// The first offered type that one Accept entry admits, empty when none: "type/*" admits that main
// type, any other entry the types it contains as text.
QString firstAdmitted(const QString& entry, const QStringList& offeredTypes)
{
    const int slash = entry.indexOf(QLatin1Char('/'));
    const bool wildSubtype = slash >= 0 && entry.midRef(slash + 1).startsWith(QLatin1Char('*'));
    for (const QString& offered : offeredTypes) {
        const bool admitted = wildSubtype ? offered.section(QLatin1Char('/'), 0, 0) == entry.left(slash)
                                          : entry.contains(offered, Qt::CaseInsensitive);
        if (admitted)
            return offered;
    }
    return {};
}

}  // namespace

QString negotiateContentType(const QStringList& acceptEntries, const QStringList& offeredTypes)
{
    if (offeredTypes.isEmpty())
        return {};
    if (acceptEntries.isEmpty())
        return offeredTypes.first();
    bool anyType = false;
    for (const QString& entry : acceptEntries) {
        if (!entry.contains(QLatin1Char('/')) && entry.startsWith(QLatin1Char('*')))
            return offeredTypes.first();
        const QString admitted = firstAdmitted(entry, offeredTypes);
        if (!admitted.isEmpty())
            return admitted;
        anyType = anyType || entry.contains(QLatin1String("*/*"));
    }
    return anyType ? offeredTypes.first() : QString();
}
