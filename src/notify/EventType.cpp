/*
 * Converts event types to and from text, with the type's number as the index into one array.
 */
#include "notify/EventType.h"

namespace {

// The order must follow the enum's numbers: index 5 is MwlStatusChanged.
const char* const typeTexts[eventTypeCount] = {
    "test",
    "save-file-failed",
    "running-out-free-space",
    "free-space-is-over",
    "unavailiable-storage",
    "mwl-status-changed",
    "new-study-received",
    "new-series-received",
};

}  // namespace

QString eventTypeToString(EventType type)
{
    const int code = int(type);
    // None, 255, fails this bound and gives the empty string.
    return code < eventTypeCount ? QString::fromLatin1(typeTexts[code]) : QString();
}

EventType eventTypeFromString(const QString& text)
{
    for (int code = 0; code < eventTypeCount; ++code) {
        if (text.compare(QLatin1String(typeTexts[code]), Qt::CaseInsensitive) == 0)
            return EventType(code);
    }
    return EventType::None;
}
