/*
 * Makes the event of a test mail, fresh with empty data and the current time or from existing
 * data, and words its mail.
 */
#include "notify/TestEmailEvent.h"

TestEmailEvent::TestEmailEvent()
    : Event(EventType::TestEmail, QJsonObject(), QString(), QDateTime::currentDateTime(), QDateTime())
{
}

TestEmailEvent::TestEmailEvent(const QSharedPointer<EventData>& data) : Event(retyped(data, EventType::TestEmail))
{
}

Email::Message TestEmailEvent::emailMessage() const
{
    return textMail(QStringLiteral("Server test"), QStringLiteral("Test email from %1.").arg(serverAeTitle()));
}
