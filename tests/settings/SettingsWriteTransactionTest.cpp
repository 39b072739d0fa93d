/*
 * Checks that settings writes grouped in a transaction reach the table, the loaded groups and the
 * running server at the right moments. Writes and setters change a group's values at once, the row
 * becomes visible to other connections with the outermost commit, and the change is announced
 * after that. A scope left without commit restores the groups from the table. The tests compare
 * three views throughout: the group's getter, the committed row read through stored(), and the
 * registry's changed flag with its reload signal.
 */
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/HL7Settings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsRegistry.h"
#include "settings/SettingsWriteTransaction.h"
#include "support/AttachedServerState.h"
#include "support/SignalCounter.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Every group loaded from a fresh database, with no change announced yet.
class SettingsWriteTransactionTest : public testing::TestWithParam<SqlDialect> {
protected:
    // Runs after the members are built, so the groups load from the database opened by m_db. A
    // failed load is fatal here and GoogleTest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(loadAllSettingsNow());
        // Leaves the changed flag down, so that a flag seen later in a test comes from that test's
        // own writes.
        reloadAllSettings(false);
    }

    // Reads past the groups and past an open transaction: it uses the test database's own
    // connection, so it sees committed rows. A missing row and an empty value both come back as an
    // empty string.
    QString stored(const QString& key) const
    {
        return m_db.scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {key}).toString();
    }

    // The order of these members counts: the database must be there before the groups are fetched,
    // and as members go in reverse order, the state is detached before the database closes. The
    // two references hold as long as the groups aren't destroyed during a test.
    TestDatabase m_db{GetParam()};
    AttachedServerState m_published;
    ServicesSettings& m_services = *ServicesSettings::instance();
    ArchivingAndStorageSettings& m_storage = *ArchivingAndStorageSettings::instance();
};

}  // namespace

TEST_P(SettingsWriteTransactionTest, AChangeIsAnnouncedOnlyAfterTheCommit)
{
    SignalCounter reload(&m_published.state, &ServerState::updateServerState);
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
        EXPECT_TRUE(m_published.state.needRestart());
        // Two groups were written, yet they share a single signal, sent from commit().
        EXPECT_EQ(reload.count(), 1);
    }
    // Counted again after the scope, because the destructor of a committed transaction mustn't
    // announce a second time.
    EXPECT_EQ(reload.count(), 1);
    EXPECT_EQ(stored(ServicesSettings::aeTitleKey), QStringLiteral("CHANGED"));

    // Equal values write nothing and announce nothing.
    reloadAllSettings(false);
    // Taken after the reload, so that a signal sent by the reload itself doesn't count against the
    // transaction below.
    const int announced = reload.count();
    SettingsWriteTransaction again;
    ASSERT_TRUE(again.write(m_services, {{ServicesSettings::aeTitleKey, QStringLiteral("CHANGED")}}));
    ASSERT_TRUE(again.commit());
    EXPECT_FALSE(settingsChanged());
    EXPECT_EQ(reload.count(), announced);
}

TEST_P(SettingsWriteTransactionTest, AnEndWithoutCommitAnnouncesNothingAndReloadsTheTable)
{
    SignalCounter reload(&m_published.state, &ServerState::updateServerState);
    {
        SettingsWriteTransaction transaction;
        ASSERT_TRUE(transaction.write(m_services, {{ServicesSettings::aeTitleKey, QStringLiteral("TAKEN_BACK")}}));
        ASSERT_TRUE(
            transaction.write(m_storage, {{ArchivingAndStorageSettings::garbageCollectorStartFrequencyKey, 7}}));
        // Shows that the group really held 7 inside the scope; the 24 expected after it therefore
        // proves a reload and not a write that never took place.
        EXPECT_EQ(m_storage.garbageCollectorStartFrequency(), 7);
    }
    EXPECT_EQ(m_services.aeTitle(), QStringLiteral("PACS_Marvessa"));
    EXPECT_EQ(m_storage.garbageCollectorStartFrequency(), 24);
    EXPECT_TRUE(stored(ServicesSettings::aeTitleKey).isEmpty());
    EXPECT_FALSE(settingsChanged());
    EXPECT_FALSE(m_published.state.needRestart());
    EXPECT_EQ(reload.count(), 0);

    // Writes outside such a transaction are announced as they happen.
    ASSERT_TRUE(m_services.setAeTitle(QStringLiteral("AT_ONCE")));
    EXPECT_TRUE(settingsChanged());
    EXPECT_EQ(reload.count(), 1);
}

TEST_P(SettingsWriteTransactionTest, SettersInTheScopeJoinItAndOthersAreUnitsOfTheirOwn)
{
    HL7Settings& hl7 = *HL7Settings::instance();
    Hl7HostSettings host;
    host.id = 41;
    host.description = QStringLiteral("ANOTHER THREAD");
    {
        SettingsWriteTransaction transaction;
        ASSERT_TRUE(transaction.begun());
        ASSERT_TRUE(m_services.setAeTitle(QStringLiteral("IN_SCOPE")));
        ASSERT_TRUE(m_storage.setGarbageCollectorStartFrequency(9));
        // A loader in the scope reads the transaction's rows; other connections do not see them yet.
        ASSERT_TRUE(m_services.loadSettings());
        EXPECT_EQ(m_services.aeTitle(), QStringLiteral("IN_SCOPE"));
        // The group reads IN_SCOPE while the table still shows nothing to this connection: the
        // loader must have used the transaction's connection.
        EXPECT_TRUE(stored(ServicesSettings::aeTitleKey).isEmpty());
        // Another thread is outside the scope: its write commits on its own.
        bool saved = false;
        // Joined at once, so the host is written while the transaction is still open and `saved`
        // can be read without a race.
        std::thread([&] { saved = hl7.saveHost(host); }).join();
        EXPECT_TRUE(saved);
        // Saving a host doesn't raise the flag, so here and after the scope it still speaks for
        // the two setters alone.
        EXPECT_FALSE(settingsChanged());
    }
    EXPECT_TRUE(stored(ServicesSettings::aeTitleKey).isEmpty());
    EXPECT_TRUE(stored(ArchivingAndStorageSettings::garbageCollectorStartFrequencyKey).isEmpty());
    EXPECT_EQ(m_services.aeTitle(), QStringLiteral("PACS_Marvessa"));
    EXPECT_EQ(m_storage.garbageCollectorStartFrequency(), 24);
    // The other thread's row outlives the rollback, which took back the AE title and the
    // collector's frequency.
    EXPECT_EQ(stored(HL7Settings::hostKey(41, QStringLiteral("description"))), QStringLiteral("ANOTHER THREAD"));
    ASSERT_EQ(hl7.hosts().size(), 1);
    EXPECT_FALSE(settingsChanged());

    // After the scope a setter is a unit of its own again.
    ASSERT_TRUE(m_storage.setGarbageCollectorStartFrequency(12));
    EXPECT_EQ(stored(ArchivingAndStorageSettings::garbageCollectorStartFrequencyKey), QStringLiteral("12"));
    EXPECT_TRUE(settingsChanged());
    ASSERT_TRUE(hl7.removeHost(41));
}

TEST_P(SettingsWriteTransactionTest, ATransactionInTheScopeOfAnotherJoinsIt)
{
    SignalCounter reload(&m_published.state, &ServerState::updateServerState);
    {
        SettingsWriteTransaction outer;
        ASSERT_TRUE(m_services.setAeTitle(QStringLiteral("OUTER")));
        {
            SettingsWriteTransaction inner;
            ASSERT_TRUE(inner.begun());
            // Joining means sharing the connection: the inner object opens no transaction of its
            // own.
            EXPECT_EQ(&inner.connection(), &outer.connection());
            ASSERT_TRUE(inner.write(m_storage, {{ArchivingAndStorageSettings::compressAfterKey, 3}}));
            ASSERT_TRUE(inner.commit());
        }
        // The inner commit left the outcome to the outer transaction, which is still open.
        EXPECT_TRUE(stored(ArchivingAndStorageSettings::compressAfterKey).isEmpty());
        EXPECT_FALSE(settingsChanged());
        EXPECT_EQ(reload.count(), 0);
        // Set after the inner transaction has gone, to show that its end leaves the outer one in
        // charge: this value must vanish with the others.
        ASSERT_TRUE(m_storage.setGarbageCollectorStartFrequency(5));
    }
    for (const QString& key : {ServicesSettings::aeTitleKey, ArchivingAndStorageSettings::compressAfterKey,
                               ArchivingAndStorageSettings::garbageCollectorStartFrequencyKey})
        EXPECT_TRUE(stored(key).isEmpty()) << qPrintable(key);
    EXPECT_EQ(m_storage.compressAfter(), ArchivingAndStorageSettings::defaultCompressAfterDays);
    EXPECT_EQ(m_services.aeTitle(), QStringLiteral("PACS_Marvessa"));
    EXPECT_FALSE(settingsChanged());

    {
        SettingsWriteTransaction outer;
        {
            // The reverse case: the inner transaction ends without a commit and the outer one
            // commits. The inner end doesn't doom the outer, so the 4 is stored.
            SettingsWriteTransaction inner;
            ASSERT_TRUE(m_storage.setCompressAfter(4));
        }
        ASSERT_TRUE(outer.commit());
    }
    EXPECT_EQ(stored(ArchivingAndStorageSettings::compressAfterKey), QStringLiteral("4"));
    EXPECT_TRUE(settingsChanged());
    // The counter has run since the start of the test, so this one signal also confirms that the
    // abandoned first half sent none.
    EXPECT_EQ(reload.count(), 1);
}

INSTANTIATE_FOR_BOTH_DIALECTS(SettingsWriteTransactionTest);
