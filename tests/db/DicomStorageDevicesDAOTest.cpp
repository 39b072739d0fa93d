#include "db/DicomStorageDevicesDAO.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

class DicomStorageDevicesDAOTest : public testing::TestWithParam<SqlDialect> {};

TEST_P(DicomStorageDevicesDAOTest, DevicesAreStoredListedChangedAndRemoved)
{
    TestDatabase db(GetParam());
    LogCapture log;
    StorageDevice first(-1, QStringLiteral("/var/dicom/one"));
    first.enabled = true;
    first.freeSpace = 5000;
    StorageDevice second(-1, QStringLiteral("D:/archive"));
    int firstId = 0;
    int secondId = 0;
    ASSERT_TRUE(DicomStorageDevicesDAO::insert(first, firstId));
    ASSERT_TRUE(DicomStorageDevicesDAO::insert(second, secondId));
    EXPECT_GT(firstId, 0);
    EXPECT_GT(secondId, firstId);
    if (GetParam() == SqlDialect::Postgres) {
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT last_value FROM DICOM_STORAGE_DEVICES_SEQUENCE")).toInt(), secondId);
    }
    // Paths are normalised when read, whatever was written.
    db.exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET STORAGE_PATH = ? WHERE ID = ?"),
            {QStringLiteral("\\\\nas/share"), secondId});

    RecordList<StorageDevice> all;
    ASSERT_TRUE(DicomStorageDevicesDAO::selectAll(all));
    ASSERT_EQ(all.size(), 2u);
    RecordList<StorageDevice> enabled;
    ASSERT_TRUE(DicomStorageDevicesDAO::selectEnabled(enabled));
    ASSERT_EQ(enabled.size(), 1u);
    EXPECT_EQ(enabled.front()->id, firstId);
    EXPECT_EQ(enabled.front()->storagePath(), QStringLiteral("/var/dicom/one"));
    EXPECT_EQ(enabled.front()->freeSpace, 5000);
    EXPECT_TRUE(enabled.front()->enabled);

    QSharedPointer<StorageDevice> read;
    ASSERT_TRUE(DicomStorageDevicesDAO::selectById(secondId, read));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, secondId);
    EXPECT_FALSE(read->enabled);
    EXPECT_EQ(read->storagePath(), QStringLiteral("\\\\nas\\share\\"));
    QSharedPointer<StorageDevice> missing;
    ASSERT_TRUE(DicomStorageDevicesDAO::selectById(secondId + 100, missing));
    EXPECT_FALSE(missing);

    ASSERT_TRUE(DicomStorageDevicesDAO::updateFreeSpace(secondId, 77));
    read->enabled = true;
    read->setStoragePath(QStringLiteral("/srv/archive"));
    read->freeSpace = 78;
    ASSERT_TRUE(DicomStorageDevicesDAO::update(*read));
    QSharedPointer<StorageDevice> changed;
    ASSERT_TRUE(DicomStorageDevicesDAO::selectById(secondId, changed));
    EXPECT_TRUE(changed->enabled);
    EXPECT_EQ(changed->freeSpace, 78);
    EXPECT_EQ(changed->storagePath(), QStringLiteral("/srv/archive"));

    ASSERT_TRUE(DicomStorageDevicesDAO::remove(first));  // id -1: no row
    ASSERT_TRUE(DicomStorageDevicesDAO::remove(*changed));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_STORAGE_DEVICES")).toInt(), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("[WARN]")));
}

TEST_P(DicomStorageDevicesDAOTest, AFailingStatementIsReported)
{
    TestDatabase db(GetParam(), 10, TestServices::shared(), TestDatabase::Schema::Empty);
    LogCapture log;
    RecordList<StorageDevice> all;
    EXPECT_FALSE(DicomStorageDevicesDAO::selectAll(all));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[WARN] Storage Module: DicomStorageDevicesDAO: Error during selecting Storage Devices. Can not execute query(")));
}

INSTANTIATE_FOR_BOTH_DIALECTS(DicomStorageDevicesDAOTest);
