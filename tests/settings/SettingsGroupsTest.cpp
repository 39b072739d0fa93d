/*
 * Checks several settings groups together: their defaults, the limits that depend on another
 * group, the storage of passwords, and the state derived from more than one setting. Each case
 * builds a database and then calls loadAll, which refills the shared group instances from it. The
 * cases change values through the setters and compare the getters with the raw rows, which shows
 * whether a correction was written to the table. The task type flags are tested on a ServerState
 * of their own that combines scheduled types with the settings.
 */
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/HL7Settings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsRegistry.h"
#include "settings/SmtpSettings.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

class SettingsGroupsTest : public testing::TestWithParam<SqlDialect> {
protected:
    // Reads the row past the group objects, so a test can tell what was written from what a getter
    // makes of it.
    QString stored(const TestDatabase& db, const QString& key) const
    {
        return db.scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {key}).toString();
    }
    // The groups these tests use, loaded at once rather than one per start-gate run.
    static void loadAll()
    {
        // The list type is spelled out because the elements are pointers to different classes,
        // from which a braced list cannot deduce a common type. A failed ASSERT returns from
        // loadAll only, so the groups after it stay unloaded and the test goes on.
        for (BaseSettings* group : std::initializer_list<BaseSettings*>{
                 ServicesSettings::instance(), ExchangeSettings::instance(), ArchivingAndStorageSettings::instance(),
                 SmtpSettings::instance(), EventsSettings::instance(), RegionalArchiveSettings::instance(),
                 HL7Settings::instance()})
            ASSERT_TRUE(group->loadSettings()) << group->metaObject()->className();
    }
};

TEST_P(SettingsGroupsTest, FreshDatabaseGivesEveryGroupItsDefaults)
{
    TestDatabase db(GetParam());
    loadAll();
    const ExchangeSettings* exchange = ExchangeSettings::instance();
    EXPECT_FALSE(exchange->enabled());
    EXPECT_EQ(exchange->host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(exchange->port(), 5672);
    EXPECT_EQ(exchange->channel(), 1);
    EXPECT_EQ(exchange->url(), QStringLiteral("/"));
    // Holds only while MARVESSA_AMQP_DEFAULT_USER and MARVESSA_AMQP_DEFAULT_PASSWORD are unset,
    // because the environment takes precedence over these built-in defaults.
    EXPECT_EQ(exchange->user(), QStringLiteral("duzar"));
    EXPECT_EQ(exchange->password(), QStringLiteral("duzar"));

    const ArchivingAndStorageSettings* archiving = ArchivingAndStorageSettings::instance();
    EXPECT_EQ(archiving->compressionLevel(), 0);
    EXPECT_EQ(archiving->autoremoveStoreDays(), 0);
    EXPECT_EQ(archiving->compressAfter(), 365);
    EXPECT_EQ(archiving->compressionTaskCount(), 30);
    EXPECT_EQ(archiving->autoremoveTaskCount(), 30);
    EXPECT_EQ(archiving->regionalArchiveTaskCount(), 30);
    EXPECT_EQ(archiving->workerThreadCount(), 1);
    EXPECT_EQ(archiving->workerDelay(), 300000);
    EXPECT_FALSE(archiving->autoremoveByStorageEnabled());
    EXPECT_FALSE(archiving->removeNotUploadedEnabled());
    EXPECT_EQ(archiving->autoremoveThreshold(), 2048);
    EXPECT_EQ(archiving->autoremoveByStorageTaskCount(), 100);
    EXPECT_EQ(archiving->diskFreeSpaceCheckFrequency(), 30);
    // Twice the default free space limit of 2048, the same ratio that the clamp test below checks
    // with other numbers.
    EXPECT_EQ(archiving->notifyFreeSpaceLimit(), 4096);
    EXPECT_FALSE(archiving->overwriteImage());
    EXPECT_EQ(archiving->garbageCollectorStartFrequency(), 24);

    const SmtpSettings* smtp = SmtpSettings::instance();
    EXPECT_EQ(smtp->smtpHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(smtp->smtpPort(), 0);
    EXPECT_TRUE(smtp->smtpUser().isEmpty());
    EXPECT_TRUE(smtp->smtpPassword().isEmpty());
    EXPECT_EQ(smtp->smtpConType(), 0);
    // Port 0 and the missing login and password each rule it out; the host alone has a usable
    // default.
    EXPECT_FALSE(isSmtpConfigured());

    const EventsSettings* events = EventsSettings::instance();
    EXPECT_EQ(events->eventLifetime(), 24);
    EXPECT_EQ(events->checkInterval(), 10);
    EXPECT_EQ(events->attemptsProcessEvent(), 5);

    EXPECT_EQ(ServicesSettings::instance()->aeTitle(), QStringLiteral("PACS_Marvessa"));
    EXPECT_FALSE(ServicesSettings::instance()->storeServiceUnsecureEnabled());
    EXPECT_TRUE(HL7Settings::instance()->hosts().isEmpty());
    EXPECT_FALSE(RegionalArchiveSettings::instance()->enabled());
}

TEST_P(SettingsGroupsTest, ClampsAndEffectiveLimits)
{
    TestDatabase db(GetParam());
    loadAll();
    ServicesSettings* services = ServicesSettings::instance();
    ArchivingAndStorageSettings* archiving = ArchivingAndStorageSettings::instance();
    ASSERT_TRUE(services->setFreeDiskSpaceLimit(0));
    ASSERT_TRUE(archiving->setAutoremoveThreshold(0));
    // Both values were set to 0, so the threshold falls back to the effective free space limit,
    // which is 2048 for a limit of 0.
    EXPECT_EQ(archiving->autoremoveThreshold(), 2048);
    ASSERT_TRUE(archiving->setNotifyFreeSpaceLimit(0));
    // For the notification limit 0 is kept; only a negative value is replaced.
    EXPECT_EQ(archiving->notifyFreeSpaceLimit(), 0);

    ASSERT_TRUE(services->setFreeDiskSpaceLimit(1000));
    ASSERT_TRUE(archiving->setNotifyFreeSpaceLimit(-5));
    // A negative limit becomes twice the free space limit: 2 * 1000 = 2000.
    EXPECT_EQ(archiving->notifyFreeSpaceLimit(), 2000);
    ASSERT_TRUE(services->setFreeDiskSpaceLimit(500));
    ASSERT_TRUE(archiving->setAutoremoveThreshold(-1));
    // The row holds 500, the free space limit at that moment, and not the -1 that was passed in.
    EXPECT_EQ(stored(db, ArchivingAndStorageSettings::autoremoveThresholdKey), QStringLiteral("500"));

    // Values below the minimum are raised before they are stored: 5 becomes 10 here, and 0
    // attempts become 1 below.
    ASSERT_TRUE(archiving->setDiskFreeSpaceCheckFrequency(5));
    EXPECT_EQ(stored(db, ArchivingAndStorageSettings::diskFreeSpaceCheckFrequencyKey), QStringLiteral("10"));
    ASSERT_TRUE(EventsSettings::instance()->setAttemptsProcessEvent(0));
    EXPECT_EQ(stored(db, EventsSettings::attemptsProcessEventKey), QStringLiteral("1"));
}

TEST_P(SettingsGroupsTest, PasswordsAreStoredScrambledAndNeverLogged)
{
    TestDatabase db(GetParam());
    loadAll();
    // Starts before the first password is set, so that messages from the setters and from the
    // reload are both captured.
    LogCapture log;
    SmtpSettings* smtp = SmtpSettings::instance();
    ExchangeSettings* exchange = ExchangeSettings::instance();
    // The non-ASCII letter matters for the size check below: the scrambled text has as many UTF-16
    // code units as the password, 13 here.
    const QString password = QStringLiteral("Sm7p-Pässwort");
    ASSERT_TRUE(smtp->setSmtpPassword(password));
    ASSERT_TRUE(exchange->setPassword(QStringLiteral("Br0ker-pw")));
    const QString storedSmtp = stored(db, SmtpSettings::smtpPasswordKey);
    EXPECT_NE(storedSmtp, password);
    EXPECT_EQ(storedSmtp.size(), password.size());
    EXPECT_NE(stored(db, ExchangeSettings::passwordKey), QStringLiteral("Br0ker-pw"));

    // Reloading makes the getters depend on the stored rows, so the next checks show that the
    // scrambled text is turned back.
    ASSERT_TRUE(smtp->loadSettings());
    ASSERT_TRUE(exchange->loadSettings());
    EXPECT_EQ(smtp->smtpPassword(), password);
    EXPECT_EQ(exchange->password(), QStringLiteral("Br0ker-pw"));
    // The stored form is searched for too, because scrambling it once more gives the password.
    for (const QString& secret : {password, storedSmtp, QStringLiteral("Br0ker-pw")})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();

    // An empty password is stored as empty text, so clearing it leaves nothing scrambled in the
    // row.
    ASSERT_TRUE(smtp->setSmtpPassword(QString()));
    EXPECT_TRUE(stored(db, SmtpSettings::smtpPasswordKey).isEmpty());
    EXPECT_TRUE(smtp->smtpPassword().isEmpty());
}

TEST_P(SettingsGroupsTest, BrokerDefaultsCanComeFromTheConfiguration)
{
    TestDatabase db(GetParam());
    loadAll();
    // Set after loadAll and without a second load, so the getters must look at the environment
    // when they are called.
    qputenv("MARVESSA_AMQP_DEFAULT_USER", "svc-user");
    qputenv("MARVESSA_AMQP_DEFAULT_PASSWORD", "svc-pass");
    const QString user = ExchangeSettings::instance()->user();
    const QString password = ExchangeSettings::instance()->password();
    // The variables belong to the whole process and would change the defaults that other tests
    // expect. The getters have to be called before this point, and the results are compared from
    // local copies afterwards.
    qunsetenv("MARVESSA_AMQP_DEFAULT_USER");
    qunsetenv("MARVESSA_AMQP_DEFAULT_PASSWORD");
    EXPECT_EQ(user, QStringLiteral("svc-user"));
    EXPECT_EQ(password, QStringLiteral("svc-pass"));
}

TEST_P(SettingsGroupsTest, SmtpIsConfiguredOnlyWithHostPortLoginAndPassword)
{
    TestDatabase db(GetParam());
    loadAll();
    SmtpSettings* smtp = SmtpSettings::instance();
    ASSERT_TRUE(smtp->setSmtpPort(25));
    ASSERT_TRUE(smtp->setSmtpUser(QStringLiteral("pacs@example.org")));
    EXPECT_FALSE(isSmtpConfigured()) << "no password";
    ASSERT_TRUE(smtp->setSmtpPassword(QStringLiteral("x")));
    EXPECT_TRUE(isSmtpConfigured());
    ASSERT_TRUE(smtp->setSmtpPort(0));
    EXPECT_FALSE(isSmtpConfigured()) << "port 0";
    ASSERT_TRUE(smtp->setSmtpPort(587));
    // An empty but non-null string, which is distinct from QString() and must also give the
    // default host.
    ASSERT_TRUE(smtp->setSmtpHost(QString(QLatin1String(""))));
    EXPECT_TRUE(isSmtpConfigured()) << "an empty host reads as the default host";
}

TEST_P(SettingsGroupsTest, TaskTypeFlagsFollowTheSchedulesAndTheSwitches)
{
    TestDatabase db(GetParam());
    loadAll();
    // A separate object, so the flags come only from the calls made here and from the settings
    // groups.
    ServerState serverState;
    ServerState* state = &serverState;
    state->currentExistedTaskTypes({});
    EXPECT_EQ(state->taskTypeFlags(), 0);

    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setCompressionLevel(2));
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setAutoremoveStoreDays(30));
    state->currentExistedTaskTypes({});
    EXPECT_EQ(state->taskTypeFlags(), 0) << "configured but not scheduled";

    // Only one of the types 0 and 3 gives a flag while the upstream archive is disabled.
    state->currentExistedTaskTypes({0, 3});
    EXPECT_EQ(state->taskTypeFlags(), ServerState::UpdateDatabase) << "upload scheduled, upstream archive off";
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setEnabled(true));
    state->currentExistedTaskTypes({0, 1, 2, 3});
    // All four types are scheduled and their settings are on, so the four flag bits add up to 1 +
    // 2 + 4 + 8 = 15.
    EXPECT_EQ(state->taskTypeFlags(), 15);

    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setCompressionLevel(0));
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setAutoremoveStoreDays(0));
    // Types 1 and 2 are still scheduled, but a compression level of 0 and 0 store days switch them
    // off. The call is repeated after the settings change so that the flags are worked out from
    // the new values.
    state->currentExistedTaskTypes({1, 2});
    EXPECT_EQ(state->taskTypeFlags(), 0);
}

// Runs each case above once per dialect, as rows are read and written with SQL in both.
INSTANTIATE_FOR_BOTH_DIALECTS(SettingsGroupsTest);
