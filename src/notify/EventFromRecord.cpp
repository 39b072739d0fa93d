/*
 * Turns a stored record into an event object by looking its type up in a table of factories. The
 * new event is handed the shared pointer, not a copy of the record. A blank event takes the same
 * path, over a record made on the spot.
 */
#include "notify/EventFromRecord.h"

#include "notify/FreeSpaceIsOverEvent.h"
#include "notify/MwlStatusChangedEvent.h"
#include "notify/NewSeriesReceivedEvent.h"
#include "notify/NewStudyReceivedEvent.h"
#include "notify/RunningOutFreeSpaceEvent.h"
#include "notify/SaveFileFailedError.h"
#include "notify/TestEmailEvent.h"
#include "notify/UnavailableStorageEvent.h"

#include <functional>
#include <map>

namespace {

using Factory = std::function<QSharedPointer<Event>(const QSharedPointer<EventData>&)>;

template <typename EventClass>
Factory factoryOf()
{
    // std::function converts the result to a pointer to Event, so the table accepts only classes
    // derived from Event.
    return [](const QSharedPointer<EventData>& data) { return QSharedPointer<EventClass>::create(data); };
}

const std::map<EventType, Factory>& factories()
{
    // Built once, on the first call. A new event type needs a row here, or its records give a null
    // pointer.
    static const std::map<EventType, Factory> byType{
        {EventType::None, factoryOf<Event>()},
        {EventType::TestEmail, factoryOf<TestEmailEvent>()},
        {EventType::SaveFileFailed, factoryOf<SaveFileFailedError>()},
        {EventType::RunningOutFreeSpace, factoryOf<RunningOutFreeSpaceEvent>()},
        {EventType::FreeSpaceIsOver, factoryOf<FreeSpaceIsOverEvent>()},
        {EventType::UnavailableStorage, factoryOf<UnavailableStorageEvent>()},
        {EventType::NewStudyReceived, factoryOf<NewStudyReceivedEvent>()},
        {EventType::NewSeriesReceived, factoryOf<NewSeriesReceivedEvent>()},
        {EventType::MwlStatusChanged, factoryOf<MwlStatusChangedEvent>()},
    };
    return byType;
}

}  // namespace

QSharedPointer<Event> createEventFromRecord(const QSharedPointer<EventData>& data)
{
    if (!data)
        return {};
    const auto factory = factories().find(data->type);
    // A number outside the enumerators, such as 42 cast to EventType, ends here as a null pointer
    // too.
    return factory == factories().end() ? QSharedPointer<Event>() : factory->second(data);
}

QSharedPointer<Event> createBlankEvent(EventType type)
{
    return createEventFromRecord(QSharedPointer<EventData>::create(type, QJsonObject(), QString(), EventStatus::Pending,
                                                                   -1, QDateTime(), QDateTime()));
}
