#include "settings/CertSettings.h"
#include "settings/HL7Settings.h"
#include "settings/LoggingSettings.h"
#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsRegistry.h"
#include "support/SignalCounter.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

class SettingsRegistryTest : public testing::TestWithParam<SqlDialect> { };

TEST_P(SettingsRegistryTest, GroupsComeUpOneAfterTheOtherAndGoTogether)
{
    TestDatabase db(GetParam());
    EXPECT_FALSE(allSettingsLoaded());
    EXPECT_TRUE(LoggingSettings::exists());
    EXPECT_FALSE(CertSettings::exists());
    ASSERT_TRUE(waitUntil([] { return LoggingSettings::instance()->isLoaded(); }));
    EXPECT_FALSE(allSettingsLoaded());
    EXPECT_TRUE(CertSettings::exists());
    EXPECT_FALSE(ServicesSettings::exists());

    ASSERT_TRUE(waitUntil([] { return allSettingsLoaded(); }, 30000));
    EXPECT_TRUE(HL7Settings::exists());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM SETTINGS")).toInt(), 93)
        << "every key but the HL7 host list";

    markSettingsChanged();
    SignalCounter reload(ServerState::instance(), &ServerState::updateServerState);
    destroyAllSettings();
    EXPECT_FALSE(LoggingSettings::exists());
    EXPECT_FALSE(HL7Settings::exists());
    EXPECT_FALSE(settingsChanged());
    EXPECT_FALSE(ServerState::instance()->needRestart());
    EXPECT_EQ(reload.count(), 1);
}

INSTANTIATE_FOR_BOTH_DIALECTS(SettingsRegistryTest);
