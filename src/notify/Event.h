#pragma once

#include "notify/EventData.h"

#include <QMetaType>
#include <QSharedPointer>

// Something the archive tells its subscribers about. A value whose copies share one record, so an
// event can travel through queued signals cheaply; the classes of the single event types set the
// type and the context and add no data.
class Event {
public:
    // A pending event, not yet stored or addressed.
    Event(EventType type, const QJsonObject& context, const QString& address, const QDateTime& eventTime,
          const QDateTime& deliveryTime);
    // An event of no type, so that events can be queued between threads.
    Event();
    virtual ~Event();

    const QSharedPointer<EventData>& data() const { return m_data; }

private:
    QSharedPointer<EventData> m_data;
};

Q_DECLARE_METATYPE(Event)
