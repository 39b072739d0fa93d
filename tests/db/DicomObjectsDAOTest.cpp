/*
 * Runs DicomObjectsDAO against a database in both dialects: storing, changing, finding, counting
 * and removing object rows. SetUp first creates what an object row refers to, two storage devices
 * and a series within a study, and keeps the ids from which the tests build their records. The
 * tests open their own SqlConnection and pass it to the DAO calls, while objectCount looks at the
 * table directly through the TestDatabase.
 */
#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "support/IndexRecords.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

namespace {

class DicomObjectsDAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        // The database has to exist before the IndexRecords calls, which are given no connection.
        // The order after that follows the ids: the series is built from study->id, so the study
        // is inserted first.
        db = std::make_unique<TestDatabase>(GetParam());
        deviceId = IndexRecords::insertDevice(QStringLiteral("D:/dicom/storage"));
        otherDeviceId = IndexRecords::insertDevice(QStringLiteral("/mnt/second"));
        const auto study = IndexRecords::study(QStringLiteral("1.2.1"));
        ASSERT_TRUE(IndexRecords::insertStudy(*study));
        const auto series = IndexRecords::series(study->id, QStringLiteral("1.2.1.1"));
        ASSERT_TRUE(IndexRecords::insertSeries(*series));
        seriesId = series->id;
    }

    int objectCount() const { return db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")).toInt(); }

    std::unique_ptr<TestDatabase> db;
    // The ids start at -1, which is no row's id, until SetUp replaces them.
    int deviceId = -1;
    int otherDeviceId = -1;
    int seriesId = -1;
};

}  // namespace

TEST_P(DicomObjectsDAOTest, InsertsCommitAloneOrWithTheCallersTransaction)
{
    SqlConnection connection;
    const auto object = IndexRecords::object(seriesId, deviceId, QStringLiteral("1.2.1.1.1"));
    ASSERT_TRUE(DicomObjectsDAO::insert(connection, *object));
    EXPECT_FALSE(object->isStored());  // the new row id is not read back
    EXPECT_EQ(objectCount(), 1);

    // With a transaction already open, the insert must leave the commit to the caller. The
    // rollback therefore removes the second row, and the count stays at 1.
    ASSERT_TRUE(connection.transaction());
    const auto second = IndexRecords::object(seriesId, deviceId, QStringLiteral("1.2.1.1.2"));
    ASSERT_TRUE(DicomObjectsDAO::insert(connection, *second));
    ASSERT_TRUE(connection.rollback());
    EXPECT_EQ(objectCount(), 1);

    // An object without a UID is refused before any statement runs.
    const auto noUid = IndexRecords::object(seriesId, deviceId, QString());
    // Insert and update must refuse the record with the same message, so both statuses go through
    // the same checks.
    for (const DbStatus& refused :
         {DicomObjectsDAO::insert(connection, *noUid), DicomObjectsDAO::update(connection, *noUid)}) {
        ASSERT_TRUE(refused.isFailure());
        EXPECT_TRUE(refused.error().text().contains(QStringLiteral("the object has no SOP Instance UID")))
            << refused.error().text().toStdString();
    }
    const auto duplicate = IndexRecords::object(seriesId, deviceId, QStringLiteral("1.2.1.1.1"));
    const DbStatus duplicated = DicomObjectsDAO::insert(connection, *duplicate);
    ASSERT_TRUE(duplicated.isFailure());
    // This refusal comes from the database, because the UID is already taken, so the error carries
    // a valid QSqlError.
    EXPECT_TRUE(duplicated.error().sqlError().isValid());
    EXPECT_EQ(objectCount(), 1);
}

TEST_P(DicomObjectsDAOTest, AnObjectIsReadBackWithItsSeriesIdAndStorage)
{
    SqlConnection connection;
    const auto object = IndexRecords::object(seriesId, deviceId, QStringLiteral("1.2.1.1.1"));
    ASSERT_TRUE(DicomObjectsDAO::insert(connection, *object));

    EXPECT_TRUE(DicomObjectsDAO::selectBySopInstanceUid(connection, QStringLiteral("9.9")).isNotFound());
    EXPECT_TRUE(DicomObjectsDAO::findIdByUid(connection, QStringLiteral("9.9")).isNotFound());
    // The inserted record did not learn its id, so this lookup supplies the value that the full
    // read is compared with.
    const DbResult<int> id = DicomObjectsDAO::findIdByUid(connection, QStringLiteral("1.2.1.1.1"));
    ASSERT_TRUE(id);
    ASSERT_GT(*id, 0);

    DbResult<std::unique_ptr<DicomObject>> selected
        = DicomObjectsDAO::selectBySopInstanceUid(connection, QStringLiteral("1.2.1.1.1"));
    ASSERT_TRUE(selected);
    // This is a reference to the pointer inside the result, which keeps ownership. The object can
    // still be changed through it, as the update further down does.
    const std::unique_ptr<DicomObject>& read = *selected;
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->id, *id);
    EXPECT_EQ(read->sopInstanceUid, QStringLiteral("1.2.1.1.1"));
    EXPECT_EQ(read->sopClassUid, object->sopClassUid);
    EXPECT_EQ(read->transferSyntaxUid, object->transferSyntaxUid);
    EXPECT_EQ(read->contentDate, object->contentDate);
    EXPECT_EQ(read->contentTime, object->contentTime);
    EXPECT_EQ(read->instanceNumber, QStringLiteral("7"));
    EXPECT_EQ(read->rows, 512);
    EXPECT_EQ(read->columns, 512);
    EXPECT_EQ(read->bitsAllocated, 16);
    EXPECT_EQ(read->numberOfFrames, 1);
    ASSERT_TRUE(read->series);
    EXPECT_EQ(read->series->id, seriesId);
    // The series comes with its id but without its study, so code that reads an object this way
    // must not follow series->study unchecked.
    EXPECT_FALSE(read->series->study);
    ASSERT_TRUE(read->storageDevice);
    EXPECT_EQ(read->storageDevice->id, deviceId);
    // The device was stored as D:/dicom/storage; a path with a drive letter comes back with
    // backslashes.
    EXPECT_EQ(read->storageDevice->storagePath(), QStringLiteral("D:\\dicom\\storage"));

    // An update rewrites the attributes; an instance number that is not a number reads back as "0".
    read->instanceNumber = QStringLiteral("IV");
    read->rows = 1024;
    read->transferSyntaxUid = QStringLiteral("1.2.840.10008.1.2.4.70");
    ASSERT_TRUE(DicomObjectsDAO::update(connection, *read));
    const DbResult<std::unique_ptr<DicomObject>> updated
        = DicomObjectsDAO::selectBySopInstanceUid(connection, QStringLiteral("1.2.1.1.1"));
    ASSERT_TRUE(updated);
    EXPECT_EQ((*updated)->instanceNumber, QStringLiteral("0"));
    EXPECT_EQ((*updated)->rows, 1024);
    EXPECT_EQ((*updated)->transferSyntaxUid, QStringLiteral("1.2.840.10008.1.2.4.70"));

    // Moving the id past the existing row makes the update match nothing. That counts as success,
    // so the status does not tell whether a row was changed.
    read->id += 100;
    EXPECT_TRUE(DicomObjectsDAO::update(connection, *read));
}

TEST_P(DicomObjectsDAOTest, CountsAndRemovals)
{
    SqlConnection connection;
    const DbResult<int> none = DicomObjectsDAO::countBySeriesId(connection, seriesId);
    // A series without objects gives the value 0, not a not-found result.
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0);
    for (int i = 1; i <= 3; ++i) {
        // Objects 1 and 2 go to the first device and object 3 to the other, so removal by storage
        // must take two rows and leave one.
        const auto object
            = IndexRecords::object(seriesId, i == 3 ? otherDeviceId : deviceId, QStringLiteral("1.2.1.1.%1").arg(i));
        ASSERT_TRUE(DicomObjectsDAO::insert(connection, *object));
    }
    const DbResult<int> three = DicomObjectsDAO::countBySeriesId(connection, seriesId);
    ASSERT_TRUE(three);
    EXPECT_EQ(*three, 3);

    ASSERT_TRUE(DicomObjectsDAO::removeByStorage(connection, deviceId));
    EXPECT_EQ(objectCount(), 1);
    ASSERT_TRUE(DicomObjectsDAO::removeBySopInstanceUid(connection, QStringLiteral("1.2.1.1.3")));
    // Removing the same UID again finds no row and still succeeds, so a removal can be repeated.
    ASSERT_TRUE(DicomObjectsDAO::removeBySopInstanceUid(connection, QStringLiteral("1.2.1.1.3")));
    EXPECT_EQ(objectCount(), 0);
}

INSTANTIATE_FOR_BOTH_DIALECTS(DicomObjectsDAOTest);
