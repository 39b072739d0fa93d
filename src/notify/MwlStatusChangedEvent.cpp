/*
 * Builds the event from a fresh status change or from a stored record; both ways end in the same
 * context, from which the broker message takes its texts.
 */
#include "notify/MwlStatusChangedEvent.h"

MwlStatusChangedEvent::MwlStatusChangedEvent(const QString& accessionNumber, const QString& studyInstanceUid,
                                             const QString& status)
    : Event(EventType::MwlStatusChanged,
            QJsonObject{{accessionIdKey, accessionNumber}, {studyUidKey, studyInstanceUid}, {statusKey, status}},
            QString(), QDateTime::currentDateTime(), QDateTime())
{
}

MwlStatusChangedEvent::MwlStatusChangedEvent(const QSharedPointer<EventData>& data)
    : Event(retyped(data, EventType::MwlStatusChanged))
{
}

AmqpMessage MwlStatusChangedEvent::amqpMessage() const
{
    // Both values go into one arg call, so a "%2" inside an accession number stays plain text.
    // Escaping keeps a "<" or "&" in either value from breaking the XML.
    return AmqpMessage{QStringLiteral("mwl_state_rk"),
                       QStringLiteral("<?xml version=\"1.1\" encoding=\"UTF-8\" ?><mwl>  <accession_number>%1"
                                      "</accession_number>  <status>%2</status></mwl>")
                           .arg(contextText(accessionIdKey).toHtmlEscaped(), contextText(statusKey).toHtmlEscaped())};
}
