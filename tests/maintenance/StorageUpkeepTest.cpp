/*
 * Starts a server on a prepared database and watches two background jobs from outside: the
 * clearing of recorded unremoved paths, and the check of free space that removes studies when it
 * is low. Rows and settings are written before the start, so that the server finds them when it
 * comes up. The tests then poll the database and the folder until the expected state appears, and
 * print the server's output if it doesn't.
 */
#include "MaintenanceServer.h"

#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <gtest/gtest.h>

namespace {

// The clean-up of paths left behind and the watch over the storages' free space.
class StorageUpkeepTest : public MaintenanceServer { };

}  // namespace

// One path for each outcome: a missing file loses its row, a deletable file goes together with its
// row, and a folder with content can't be deleted as a file, so its row stays.
TEST_P(StorageUpkeepTest, StartUpPassClearsMissingAndDeletablePaths)
{
    const QString missing = sandbox.filePath(QStringLiteral("gone/1.dcm"));
    const QString deletable = sandbox.filePath(QStringLiteral("left/2.dcm"));
    const QString busyFolder = sandbox.filePath(QStringLiteral("busy"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(deletable).path()));
    // The temporary QFile creates an empty file and closes it at the end of the statement.
    ASSERT_TRUE(QFile(deletable).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir().mkpath(busyFolder));
    ASSERT_TRUE(QFile(busyFolder + QStringLiteral("/keep.dcm")).open(QIODevice::WriteOnly));
    for (const QString& path : {missing, deletable, busyFolder})
        db->exec(QStringLiteral("INSERT INTO DICOM_UNREMOVED_PATHS (PATH) VALUES (?)"), {path});

    // Without a store service: only the pass at start can clear them.
    ASSERT_NO_FATAL_FAILURE(startServer(false));
    // Three rows went in and two can be cleared, so one row left marks the end of the pass.
    ASSERT_TRUE(
        waitUntil([&] { return db->rowCount(QStringLiteral("DICOM_UNREMOVED_PATHS")) == 1; }, maintenanceTimeoutMs))
        << server->output().toStdString();
    EXPECT_FALSE(QFile::exists(deletable));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT PATH FROM DICOM_UNREMOVED_PATHS")).toString(), busyFolder);
    EXPECT_TRUE(QFile::exists(busyFolder + QStringLiteral("/keep.dcm")));
    ASSERT_NO_FATAL_FAILURE(stopCleanly());
}

TEST_P(StorageUpkeepTest, StorageBelowTheRemovalThresholdIsFreedAndItsFreeSpaceRecordedEveryCheck)
{
    setSetting(QStringLiteral("autoremove/by_storage_enabled"), QStringLiteral("true"));
    // Far above any free space of the test machine.
    setSetting(QStringLiteral("autoremove/threshold"), QStringLiteral("100000000"));
    setSetting(QStringLiteral("storage/disk_free_space_check_frequency"), QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    // The query selects an id, so this is the device's id and not a number of rows.
    const int device = count(QStringLiteral("SELECT ID FROM DICOM_STORAGE_DEVICES"));
    const StoredObject first{QStringLiteral("1.2.826.0.1.3680043.9.7005.1"),
                             QStringLiteral("1.2.826.0.1.3680043.9.7005.1.1"),
                             QStringLiteral("1.2.826.0.1.3680043.9.7005.1.1.1")};
    const StoredObject second{first.study, first.series, QStringLiteral("1.2.826.0.1.3680043.9.7005.1.1.2")};
    ASSERT_NO_FATAL_FAILURE(store({first, second}));

    // Rows and files needn't vanish at the same moment, so both are awaited together.
    ASSERT_TRUE(waitUntil([&] { return db->rowCount(QStringLiteral("DICOM_STUDIES")) == 0 && storedFiles() == 0; },
                          maintenanceTimeoutMs))
        << server->output().toStdString();
    EXPECT_TRUE(server->output().contains(QStringLiteral("number of remove by storage %1 tasks").arg(device)));
    // Emptied folders may go, the storage root never.
    EXPECT_TRUE(QDir(storage()).exists());

    // Shifting by 20 turns bytes into MiB: 5368709120 bytes become 5120.
    const qint64 freeMiB = QStorageInfo(storage()).bytesAvailable() >> 20;
    const auto recorded = [&] { return count(QStringLiteral("SELECT FREE_SPACE FROM DICOM_STORAGE_DEVICES")); };
    // Overwriting the value with 7 makes the next recorded check visible; doing it twice shows
    // that the check repeats.
    for (int check = 0; check < 2; ++check) {
        db->exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 7"));
        ASSERT_TRUE(waitUntil([&] { return recorded() != 7; }, maintenanceTimeoutMs));
        // Other programs use the disk meanwhile, hence the slack: with 5120 MiB free, a difference
        // of up to 612 passes.
        EXPECT_NEAR(recorded(), freeMiB, freeMiB / 10 + 100);
    }
    ASSERT_NO_FATAL_FAILURE(stopCleanly());
}

INSTANTIATE_FOR_BOTH_DIALECTS(StorageUpkeepTest);
