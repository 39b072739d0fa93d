#include "notify/EventStatus.h"

EventStatus eventStatusFromString(const QString& text)
{
    static const std::pair<const char*, EventStatus> statuses[]
        = {{"pending", EventStatus::Pending}, {"sent", EventStatus::Sent}, {"failed", EventStatus::Failed}};
    for (const auto& [name, status] : statuses) {
        if (text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return status;
    }
    return EventStatus::Unknown;
}
