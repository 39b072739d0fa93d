/*
 * Converts statuses to and from text through one table, so both directions share one spelling.
 * Unknown has no row: the text "unknown" gives Unknown only because the search finds nothing.
 */
#include "notify/EventStatus.h"

namespace {

const std::pair<const char*, EventStatus> statuses[]
    = {{"pending", EventStatus::Pending}, {"sent", EventStatus::Sent}, {"failed", EventStatus::Failed}};

}  // namespace

EventStatus eventStatusFromString(const QString& text)
{
    for (const auto& [name, status] : statuses) {
        if (text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return status;
    }
    return EventStatus::Unknown;
}

QString eventStatusToString(EventStatus status)
{
    if (status == EventStatus::Unknown)
        return QStringLiteral("unknown");
    for (const auto& [name, known] : statuses) {
        if (known == status)
            return QLatin1String(name);
    }
    return QString();
}
