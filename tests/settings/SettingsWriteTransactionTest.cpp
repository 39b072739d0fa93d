#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsRegistry.h"
#include "settings/SettingsWriteTransaction.h"
#include "support/SignalCounter.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

namespace {

// Every group loaded from a fresh database, with no change announced yet.
class SettingsWriteTransactionTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadAllSettingsNow());
        reloadAllSettings(false);
    }

    QString stored(const QString& key) const
    {
        return m_db.scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {key}).toString();
    }

    TestDatabase m_db{GetParam()};
    ServicesSettings& m_services = *ServicesSettings::instance();
    ArchivingAndStorageSettings& m_storage = *ArchivingAndStorageSettings::instance();
};

}  // namespace

TEST_P(SettingsWriteTransactionTest, AChangeIsAnnouncedOnlyAfterTheCommit)
{
    SignalCounter reload(ServerState::instance(), &ServerState::updateServerState);
    {
        SettingsWriteTransaction transaction;
        ASSERT_TRUE(transaction.write(m_services, {{ServicesSettings::aeTitleKey, QStringLiteral("CHANGED")}}));
        ASSERT_TRUE(transaction.write(m_storage, {{ArchivingAndStorageSettings::overwriteImageKey, true}}));
        // The groups read their new values already; the running server hears of them later.
        EXPECT_EQ(m_services.aeTitle(), QStringLiteral("CHANGED"));
        EXPECT_FALSE(settingsChanged());
        EXPECT_EQ(reload.count(), 0);
        ASSERT_TRUE(transaction.commit());
        EXPECT_TRUE(settingsChanged());
        EXPECT_TRUE(ServerState::instance()->needRestart());
        EXPECT_EQ(reload.count(), 1);
    }
    EXPECT_EQ(reload.count(), 1);
    EXPECT_EQ(stored(ServicesSettings::aeTitleKey), QStringLiteral("CHANGED"));

    // Equal values write nothing and announce nothing.
    reloadAllSettings(false);
    const int announced = reload.count();
    SettingsWriteTransaction again;
    ASSERT_TRUE(again.write(m_services, {{ServicesSettings::aeTitleKey, QStringLiteral("CHANGED")}}));
    ASSERT_TRUE(again.commit());
    EXPECT_FALSE(settingsChanged());
    EXPECT_EQ(reload.count(), announced);
}

TEST_P(SettingsWriteTransactionTest, AnEndWithoutCommitAnnouncesNothingAndReloadsTheTable)
{
    SignalCounter reload(ServerState::instance(), &ServerState::updateServerState);
    {
        SettingsWriteTransaction transaction;
        ASSERT_TRUE(transaction.write(m_services, {{ServicesSettings::aeTitleKey, QStringLiteral("TAKEN_BACK")}}));
        ASSERT_TRUE(
            transaction.write(m_storage, {{ArchivingAndStorageSettings::garbageCollectorStartFrequencyKey, 7}}));
        EXPECT_EQ(m_storage.garbageCollectorStartFrequency(), 7);
    }
    EXPECT_EQ(m_services.aeTitle(), QStringLiteral("PACS_Marvessa"));
    EXPECT_EQ(m_storage.garbageCollectorStartFrequency(), 24);
    EXPECT_TRUE(stored(ServicesSettings::aeTitleKey).isEmpty());
    EXPECT_FALSE(settingsChanged());
    EXPECT_FALSE(ServerState::instance()->needRestart());
    EXPECT_EQ(reload.count(), 0);

    // Writes outside such a transaction are announced as they happen.
    ASSERT_TRUE(m_services.setAeTitle(QStringLiteral("AT_ONCE"), nullptr));
    EXPECT_TRUE(settingsChanged());
    EXPECT_EQ(reload.count(), 1);
}

INSTANTIATE_FOR_BOTH_DIALECTS(SettingsWriteTransactionTest);
