#pragma once

#include "mail/Message.h"
#include "notify/AmqpMessage.h"
#include "notify/EventData.h"
#include "notify/EventHttpRequest.h"

#include <QMetaType>
#include <QSharedPointer>

// Something the archive tells its subscribers about. A value whose copies share one record, so an
// event can travel through queued signals cheaply; the classes of the single event types set the
// type and the context and add no data. Each type renders itself for the senders: as an e-mail,
// an HTTP request and an AMQP message; this base class renders all three empty.
class Event {
public:
    // A pending event, not yet stored or addressed.
    Event(EventType type, const QJsonObject& context, const QString& address, const QDateTime& eventTime,
          const QDateTime& deliveryTime);
    // An event of no type, so that events can be queued between threads.
    Event();
    // Over a stored record, sharing it.
    explicit Event(const QSharedPointer<EventData>& data);
    virtual ~Event();

    const QSharedPointer<EventData>& data() const { return m_data; }

    virtual Email::Message emailMessage() const;
    virtual EventHttpRequest httpRequest() const;
    virtual AmqpMessage amqpMessage() const;

protected:
    // The record, now of this type.
    static QSharedPointer<EventData> retyped(const QSharedPointer<EventData>& data, EventType type);
    // The text of a context key.
    QString contextText(const QString& key) const;
    // A context number in decimal.
    QString contextNumber(const QString& key) const;
    // The e-mail of one plain-text part.
    static Email::Message textMail(const QString& subject, const QString& body);
    // The AE title of the server, as the mails name it.
    static QString serverAeTitle();

private:
    QSharedPointer<EventData> m_data;
};

Q_DECLARE_METATYPE(Event)
