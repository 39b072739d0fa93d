/*
 * Takes storage devices through DicomStorageDevicesDAO from insert over listing and update to
 * removal, and checks what a failing select returns. The first test is one long sequence on two
 * rows, so its later steps depend on the ids and values left by the earlier ones. Database and
 * connection are local to the tests because the second one needs a database with an empty schema.
 */
#include "db/DicomStorageDevicesDAO.h"
#include "db/SqlConnection.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

class DicomStorageDevicesDAOTest : public testing::TestWithParam<SqlDialect> { };

TEST_P(DicomStorageDevicesDAOTest, DevicesAreStoredListedChangedAndRemoved)
{
    TestDatabase db(GetParam());
    SqlConnection connection;
    // The capture starts before the first DAO call, so the check for warnings at the end covers
    // the whole sequence.
    LogCapture log;
    StorageDevice first(-1, QStringLiteral("/var/dicom/one"));
    first.enabled = true;
    first.freeSpace = 5000;
    StorageDevice second(-1, QStringLiteral("D:/archive"));
    // A failed insert turns into 0 here, which the checks below reject. The new id is returned
    // only; the record itself keeps -1.
    const int firstId = DicomStorageDevicesDAO::insert(connection, first).valueOr(0);
    const int secondId = DicomStorageDevicesDAO::insert(connection, second).valueOr(0);
    EXPECT_GT(firstId, 0);
    EXPECT_GT(secondId, firstId);
    if (GetParam() == SqlDialect::Postgres) {
        // The sequence must stand at the last id handed out, which shows that the insert drew its
        // id from there.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT last_value FROM DICOM_STORAGE_DEVICES_SEQUENCE")).toInt(), secondId);
    }
    // Paths are normalised when read, whatever was written.
    db.exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET STORAGE_PATH = ? WHERE ID = ?"),
            {QStringLiteral("\\\\nas/share"), secondId});

    const DbResult<RecordList<StorageDevice>> all = DicomStorageDevicesDAO::selectAll(connection);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    const DbResult<RecordList<StorageDevice>> enabled = DicomStorageDevicesDAO::selectEnabled(connection);
    ASSERT_TRUE(enabled);
    ASSERT_EQ(enabled->size(), 1u);
    EXPECT_EQ(enabled->front()->id, firstId);
    EXPECT_EQ(enabled->front()->storagePath(), QStringLiteral("/var/dicom/one"));
    EXPECT_EQ(enabled->front()->freeSpace, 5000);
    EXPECT_TRUE(enabled->front()->enabled);

    const DbResult<QSharedPointer<StorageDevice>> read = DicomStorageDevicesDAO::selectById(connection, secondId);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)->id, secondId);
    EXPECT_FALSE((*read)->enabled);
    EXPECT_EQ((*read)->storagePath(), QStringLiteral("\\\\nas\\share\\"));
    EXPECT_TRUE(DicomStorageDevicesDAO::selectById(connection, secondId + 100).isNotFound());

    ASSERT_TRUE(DicomStorageDevicesDAO::updateFreeSpace(connection, secondId, 77));
    // The copy comes from the read made before free space became 77. Reading 78 afterwards shows
    // that update writes this field as well.
    StorageDevice edited = **read;
    edited.enabled = true;
    edited.setStoragePath(QStringLiteral("/srv/archive"));
    edited.freeSpace = 78;
    ASSERT_TRUE(DicomStorageDevicesDAO::update(connection, edited));
    const DbResult<QSharedPointer<StorageDevice>> changed = DicomStorageDevicesDAO::selectById(connection, secondId);
    ASSERT_TRUE(changed);
    EXPECT_TRUE((*changed)->enabled);
    EXPECT_EQ((*changed)->freeSpace, 78);
    EXPECT_EQ((*changed)->storagePath(), QStringLiteral("/srv/archive"));

    ASSERT_TRUE(DicomStorageDevicesDAO::remove(connection, first));  // id -1: no row
    // This removes the second device, so the one row counted next is the first device's.
    ASSERT_TRUE(DicomStorageDevicesDAO::remove(connection, **changed));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_STORAGE_DEVICES")).toInt(), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("[WARN]")));
}

TEST_P(DicomStorageDevicesDAOTest, AFailingStatementIsAFailureCarryingTheDatabaseError)
{
    // The empty schema has no device table, so the select fails in the database. It must be
    // reported as a failure, since an empty list would look like having no devices.
    TestDatabase db(GetParam(), 10, TestServices::shared(), TestDatabase::Schema::Empty);
    SqlConnection connection;
    const DbResult<RecordList<StorageDevice>> all = DicomStorageDevicesDAO::selectAll(connection);
    ASSERT_TRUE(all.isFailure());
    EXPECT_EQ(all.error().attempted(), QStringLiteral("selecting storage devices"));
    EXPECT_TRUE(all.error().sqlError().isValid());
}

INSTANTIATE_FOR_BOTH_DIALECTS(DicomStorageDevicesDAOTest);
