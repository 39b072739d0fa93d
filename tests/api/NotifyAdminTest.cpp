#include "NotifyAdminTest.h"

#include "notify/AmqpPublisher.h"
#include "notify/EmailSender.h"
#include "notify/SenderRegistry.h"
#include "settings/SettingsRegistry.h"

void NotifyAdminTest::SetUp()
{
    db = std::make_unique<TestDatabase>(GetParam());
    ASSERT_TRUE(loadAllSettingsNow());
    registerSender(QStringLiteral("email"), QSharedPointer<EmailSender>::create());
    registerSender(QStringLiteral("amqp"), QSharedPointer<AmqpPublisher>::create());
    session = std::make_unique<AdminTestSession>();
    ASSERT_TRUE(session->ready());
    reloadAllSettings(false);
}

QString NotifyAdminTest::setting(const QString& key) const
{
    return db->scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {key}).toString();
}

int NotifyAdminTest::subscriptionRows(const QString& subscriber) const
{
    return db
        ->scalar(QStringLiteral("SELECT COUNT(*) FROM NOTIFICATION_SUBSCRIPTIONS WHERE SUBSCRIBER = ?"), {subscriber})
        .toInt();
}
