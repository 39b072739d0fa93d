/*
 * Checks the per-status series counts that MaintenanceSelections reports and the settings snapshot
 * it builds, in both SQL dialects. Every test starts on a fresh database with one study and three
 * series in different upload and compression states. The summaries are read first with no task
 * type scheduled, then with upload and compression scheduled, while the settings test writes
 * through the settings singletons and reads everything back as one struct.
 */
#include "StoredSeries.h"

#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "maintenance/MaintenanceSelections.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"
#include "support/IndexRecords.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

namespace {

// The scheduled task types as the schedule table numbers them.
constexpr int uploadTaskType = 0;
constexpr int compressionTaskType = 1;

class MaintenanceSelectionsTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        ASSERT_NO_FATAL_FAILURE(loadMaintenanceSettings());
        const auto study = IndexRecords::study(QStringLiteral("1.2.8"));
        ASSERT_TRUE(IndexRecords::insertStudy(*study));
        // Each pair gives a series its UPLOADED and COMPRESSED codes, and the first code also ends
        // its UID: {3, 2} becomes series 1.2.8.3. The first codes must therefore differ.
        const int codes[][2] = {{1, 0}, {3, 2}, {4, 2}};
        for (const auto& code : codes) {
            const auto series = IndexRecords::series(study->id, QStringLiteral("1.2.8.%1").arg(code[0]));
            ASSERT_TRUE(IndexRecords::insertSeries(*series));
            db->exec(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = ?, COMPRESSED = ? WHERE SERIES_ID = ?"),
                     {code[0], code[1], series->id});
        }
    }

    std::unique_ptr<TestDatabase> db;
    ServerState serverState;
};

}  // namespace

TEST_P(MaintenanceSelectionsTest, SummariesCountOnlyScheduledTaskTypes)
{
    // With nothing scheduled a summary is not empty: keys 0 and 2 are still there, both counting
    // zero.
    const QMap<int, int> idle{{0, 0}, {2, 0}};
    serverState.currentExistedTaskTypes({});
    SqlConnection connection;
    DbResult<QMap<int, int>> uploaded = MaintenanceSelections::uploadedSummary(connection, serverState);
    DbResult<QMap<int, int>> compressed = MaintenanceSelections::compressedSummary(connection, serverState);
    ASSERT_TRUE(uploaded);
    ASSERT_TRUE(compressed);
    EXPECT_EQ(*uploaded, idle);
    EXPECT_EQ(*compressed, idle);

    // The settings are changed before the scheduled types are passed on, because the gates are
    // computed from the settings at that moment.
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setEnabled(true));
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setCompressionLevel(8));
    serverState.currentExistedTaskTypes({uploadTaskType, compressionTaskType});
    uploaded = MaintenanceSelections::uploadedSummary(connection, serverState);
    compressed = MaintenanceSelections::compressedSummary(connection, serverState);
    ASSERT_TRUE(uploaded);
    ASSERT_TRUE(compressed);
    // UPLOADED codes 1, 3 and 4 come back as one series under each of the keys 0, 1 and 2, so the
    // keys are not the raw codes. For COMPRESSED, one series has 0 and two have 2.
    EXPECT_EQ(*uploaded, (QMap<int, int>{{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(*compressed, (QMap<int, int>{{0, 1}, {2, 2}}));
}

TEST_P(MaintenanceSelectionsTest, SettingsComeFromTheirGroups)
{
    ArchivingAndStorageSettings* archiving = ArchivingAndStorageSettings::instance();
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setEnabled(true));
    ASSERT_TRUE(archiving->setRemoveNotUploadedEnabled(true));
    ASSERT_TRUE(archiving->setAutoremoveStoreDays(90));
    ASSERT_TRUE(archiving->setCompressAfter(20));
    // All the numbers in this test differ, so a field filled from the wrong setting shows up.
    ASSERT_TRUE(archiving->setRegionalArchiveTaskCount(5));
    ASSERT_TRUE(archiving->setAutoremoveTaskCount(6));
    ASSERT_TRUE(archiving->setAutoremoveByStorageTaskCount(7));
    ASSERT_TRUE(archiving->setCompressionTaskCount(8));
    const SeriesSelectionSettings settings = MaintenanceSelections::currentSettings();
    EXPECT_TRUE(settings.regionalArchiveEnabled);
    EXPECT_TRUE(settings.removeNotUploaded);
    EXPECT_EQ(settings.storeDays, 90);
    EXPECT_EQ(settings.compressAfter, 20);
    EXPECT_EQ(settings.uploadLimit, 5);
    EXPECT_EQ(settings.removeLimit, 6);
    EXPECT_EQ(settings.removeByStorageLimit, 7);
    EXPECT_EQ(settings.compressionLimit, 8);
}

INSTANTIATE_FOR_BOTH_DIALECTS(MaintenanceSelectionsTest);
