/*
 * Checks, for two SQL dialects, how the settings groups are created, announced and destroyed
 * through the registry's free functions. The first test polls until every group is loaded, then
 * tears them all down. The second moves two server states through attach and detach and compares
 * what each one hears. The changed flag belongs to the registry, while a state's restart flag and
 * reload signal follow it only during an attachment.
 */
#include "settings/CertSettings.h"
#include "settings/HL7Settings.h"
#include "settings/LoggingSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsRegistry.h"
#include "support/AttachedServerState.h"
#include "support/SignalCounter.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

class SettingsRegistryTest : public testing::TestWithParam<SqlDialect> { };

TEST_P(SettingsRegistryTest, GroupsComeUpOneAfterTheOtherAndGoTogether)
{
    TestDatabase db(GetParam());
    AttachedServerState published;
    // The order of these lines matters: the logging group is expected to exist once this question
    // has been answered, and the certificate group only after logging has loaded and the question
    // is asked again.
    EXPECT_FALSE(allSettingsLoaded());
    EXPECT_TRUE(LoggingSettings::exists());
    EXPECT_FALSE(CertSettings::exists());
    ASSERT_TRUE(waitUntil([] { return LoggingSettings::instance()->isLoaded(); }));
    EXPECT_FALSE(allSettingsLoaded());
    EXPECT_TRUE(CertSettings::exists());
    EXPECT_FALSE(ServicesSettings::exists());

    ASSERT_TRUE(waitUntil([] { return allSettingsLoaded(); }, 30000));
    EXPECT_TRUE(HL7Settings::exists());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM SETTINGS")).toInt(), 103)
        << "every key but the HL7 host list";

    markSettingsChanged();
    // Connected after the mark above, so the single signal counted below comes from the teardown,
    // which also takes back the restart flag.
    SignalCounter reload(&published.state, &ServerState::updateServerState);
    destroyAllSettings();
    EXPECT_FALSE(LoggingSettings::exists());
    EXPECT_FALSE(HL7Settings::exists());
    EXPECT_FALSE(settingsChanged());
    EXPECT_FALSE(published.state.needRestart());
    EXPECT_EQ(reload.count(), 1);
}

INSTANTIATE_FOR_BOTH_DIALECTS(SettingsRegistryTest);

TEST_P(SettingsRegistryTest, ChangesArePublishedToTheAttachedStateAlone)
{
    TestDatabase db(GetParam());
    ServerState first;
    ServerState second;
    SignalCounter firstReload(&first, &ServerState::updateServerState);
    SignalCounter secondReload(&second, &ServerState::updateServerState);

    markSettingsChanged();
    EXPECT_FALSE(first.needRestart()) << "published nowhere before an attach";
    attachServerState(first);
    detachServerState(second);
    markSettingsChanged();
    EXPECT_TRUE(first.needRestart()) << "detaching another state leaves the attached one";
    // One signal in total for the attach and the second mark together.
    EXPECT_EQ(firstReload.count(), 1);

    detachServerState(first);
    destroyAllSettings();
    EXPECT_FALSE(settingsChanged());
    EXPECT_TRUE(first.needRestart()) << "a detached state hears nothing more";
    EXPECT_EQ(firstReload.count(), 1);
    EXPECT_FALSE(second.needRestart());
    EXPECT_EQ(secondReload.count(), 0);
}
