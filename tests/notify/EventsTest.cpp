/*
 * Checks the notification events as objects: the texts of their types and statuses, their e-mail
 * and AMQP renderings, their JSON context, and the way back from a stored record to an event.
 * mailOf() takes a rendered message apart into subject and text, and record() builds stored data
 * with nothing but a type code of interest. The server's AE title is part of several mail texts,
 * so those expectations are put together at run time from the settings.
 */
#include "notify/EventFromRecord.h"
#include "notify/FreeSpaceIsOverEvent.h"
#include "notify/NewSeriesReceivedEvent.h"
#include "notify/NewStudyReceivedEvent.h"
#include "notify/RunningOutFreeSpaceEvent.h"
#include "notify/SaveFileFailedError.h"
#include "notify/TestEmailEvent.h"
#include "notify/UnavailableStorageEvent.h"
#include "settings/ServicesSettings.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// The subject and the text of the one part of an event's e-mail.
std::pair<QString, QString> mailOf(const Event& event)
{
    const Email::Message message = event.emailMessage();
    const auto& parts = message.content()->parts();
    // An event without an e-mail form has a message with no parts, and first() must not be called
    // on an empty list.
    if (parts.isEmpty())
        return {message.subject(), QString()};
    // The part prints as headers, a blank line and the text. The text begins 4 characters after
    // the start of the first \r\n\r\n, and chopped(2) takes off the line break at its end.
    const QString part = parts.first()->toString();
    return {message.subject(), part.mid(part.indexOf(QStringLiteral("\r\n\r\n")) + 4).chopped(2)};
}

// Takes a plain number so that tests can also pass codes such as 9, which createEventFromRecord()
// refuses. The context and the subscriber stay empty.
QSharedPointer<EventData> record(int type)
{
    return QSharedPointer<EventData>::create(EventType(quint8(type)), QJsonObject(), QString(), EventStatus::Pending, 7,
                                             QDateTime::currentDateTime(), QDateTime());
}

}  // namespace

TEST(Events, TypeAndStatusTexts)
{
    EXPECT_EQ(eventTypeFromString(QStringLiteral("New-Study-Received")), EventType::NewStudyReceived);
    // The text of this type is spelled "unavailiable-storage". The other spelling is no alias and
    // gives None.
    EXPECT_EQ(eventTypeFromString(QStringLiteral("unavailable-storage")), EventType::None);
    EXPECT_EQ(eventTypeFromString(QStringLiteral("unavailiable-storage")), EventType::UnavailableStorage);
    // Two types with the same text would fail here, because one text leads back to one type only.
    for (int code = 0; code < eventTypeCount; ++code)
        EXPECT_EQ(eventTypeFromString(eventTypeToString(EventType(code))), EventType(code));
    // Code 8 has no text. The comparison holds for a null and for an empty string alike.
    EXPECT_EQ(eventTypeToString(EventType(8)), QString());
    EXPECT_EQ(eventStatusFromString(QStringLiteral("SENT")), EventStatus::Sent);
    EXPECT_EQ(eventStatusFromString(QString()), EventStatus::Unknown);
    // Unknown has a text of its own, while code 3, which is none of the four statuses, gives an
    // empty one.
    const std::pair<EventStatus, const char*> statusTexts[] = {{EventStatus::Pending, "pending"},
                                                               {EventStatus::Sent, "sent"},
                                                               {EventStatus::Failed, "failed"},
                                                               {EventStatus::Unknown, "unknown"},
                                                               {EventStatus(3), ""}};
    for (const auto& [status, text] : statusTexts)
        EXPECT_EQ(eventStatusToString(status), QLatin1String(text)) << text;
}

// Filling in one pass means that an inserted value isn't searched for places itself, so the file
// name a%2b.dcm and the path /s%1 must come out unchanged. With chained QString::arg() calls, a
// later value would replace the %1 or %2 that an earlier one brought in.
TEST(Events, MailRenderingsFillEveryPlaceInOnePass)
{
    const QString ae = ServicesSettings::instance()->aeTitle();
    // Where an inserted value holds a % sign, the expected body is joined with + instead of arg(),
    // which would fill the %1 of "/s%1" with the AE title.
    const struct {
        QSharedPointer<Event> event;
        QString subject;
        QString body;
    } cases[] = {
        {QSharedPointer<TestEmailEvent>::create(), QStringLiteral("Server test"),
         QStringLiteral("Test email from %1.").arg(ae)},
        {QSharedPointer<SaveFileFailedError>::create(QStringLiteral("a%2b.dcm"), QString()),
         QStringLiteral("Error saving file on server"),
         QStringLiteral("Error saving the file 'a%2b.dcm' on the server ") + ae
             + QStringLiteral(": Something went wrong.")},
        {QSharedPointer<RunningOutFreeSpaceEvent>::create(3, 512, QStringLiteral("D:/store")),
         QStringLiteral("The server is running out of free space"),
         QStringLiteral(
             "The free space in storage 3 (D:/store) on the server %1 is running out. Remaining space: 512 MB.")
             .arg(ae)},
        {QSharedPointer<FreeSpaceIsOverEvent>::create(4, QStringLiteral("/s%1")),
         QStringLiteral("The server storage has run out of space"),
         QStringLiteral("Free space ends in storage 4 (/s%1) on the server ") + ae + QStringLiteral(".")},
        {QSharedPointer<UnavailableStorageEvent>::create(5, QStringLiteral("/mnt")),
         QStringLiteral("Unavailable storage"),
         QStringLiteral("Storage 5 (/mnt) is enabled, but unavailable on the server %1.").arg(ae)},
        {QSharedPointer<NewStudyReceivedEvent>::create(QStringLiteral("1.2")), QString(), QString()},
    };
    for (const auto& expected : cases) {
        // For the received study both come out empty, since that type has no e-mail rendering.
        const auto [subject, body] = mailOf(*expected.event);
        EXPECT_EQ(subject, expected.subject);
        EXPECT_EQ(body, expected.body);
    }
}

// Two empty arguments get defaults, "Unknown" for the file name and "Something went wrong" for the
// message. The bytes can be compared exactly because QJsonObject keeps its keys sorted and the
// compact format writes no spaces.
TEST(Events, SaveFailureContextIsStoredCompact)
{
    const SaveFileFailedError event{QString(), QString()};
    EXPECT_EQ(QJsonDocument(event.data()->context).toJson(QJsonDocument::Compact),
              QByteArray(R"({"errorMessage":"Something went wrong","fileName":"Unknown"})"));
}

TEST(Events, AmqpBodiesEscapeTheUid)
{
    const AmqpMessage series = NewSeriesReceivedEvent(QStringLiteral("1.2.3")).amqpMessage();
    EXPECT_EQ(series.routingKey, QStringLiteral("pacs_new_series_rk"));
    EXPECT_EQ(series.body,
              QStringLiteral("<?xml version=\"1.1\" encoding=\"UTF-8\" ?><series>  <uid>1.2.3</uid></series>"));
    // Unescaped, this uid would close its element early and leave a body that is no longer
    // well-formed XML.
    const AmqpMessage study = NewStudyReceivedEvent(QStringLiteral("1</uid><x>&")).amqpMessage();
    EXPECT_EQ(study.routingKey, QStringLiteral("pacs_new_study_rk"));
    EXPECT_EQ(study.body,
              QStringLiteral("<?xml version=\"1.1\" encoding=\"UTF-8\" ?><study>  "
                             "<uid>1&lt;/uid&gt;&lt;x&gt;&amp;</uid></study>"));
}

TEST(Events, RecordsBecomeTheClassOfTheirType)
{
    // No record and an unusable type code both give a null pointer, so callers have to check the
    // result before using it.
    EXPECT_TRUE(createEventFromRecord(nullptr).isNull());
    EXPECT_TRUE(createEventFromRecord(record(9)).isNull());
    // Code 255 does give an event, but one whose mail has no parts and whose AMQP body is empty.
    const QSharedPointer<Event> plain = createEventFromRecord(record(255));
    ASSERT_FALSE(plain.isNull());
    EXPECT_TRUE(plain->emailMessage().content()->parts().isEmpty());
    EXPECT_TRUE(plain->amqpMessage().body.isEmpty());
    const QSharedPointer<EventData> stored = record(2);
    const QSharedPointer<Event> running = createEventFromRecord(stored);
    ASSERT_FALSE(running.isNull());
    // Comparing shared pointers compares addresses: the event holds the very record it was made
    // from, not a copy.
    EXPECT_EQ(running->data(), stored);
    EXPECT_EQ(running->emailMessage().subject(), QStringLiteral("The server is running out of free space"));
}
