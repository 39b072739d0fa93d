#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "support/IndexRecords.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

namespace {

class DicomObjectsDAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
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
    int deviceId = -1;
    int otherDeviceId = -1;
    int seriesId = -1;
};

}  // namespace

TEST_P(DicomObjectsDAOTest, InsertsCommitAloneOrWithTheCallersTransaction)
{
    const auto object = IndexRecords::object(seriesId, deviceId, QStringLiteral("1.2.1.1.1"));
    ASSERT_TRUE(DicomObjectsDAO::insert(object.get(), {}));
    EXPECT_EQ(object->id, -1);  // the new row id is not read back
    EXPECT_EQ(objectCount(), 1);

    auto connection = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(connection->transaction());
    const auto second = IndexRecords::object(seriesId, deviceId, QStringLiteral("1.2.1.1.2"));
    ASSERT_TRUE(DicomObjectsDAO::insert(second.get(), connection));
    ASSERT_TRUE(connection->rollback());
    EXPECT_EQ(objectCount(), 1);

    LogCapture log;
    const auto noUid = IndexRecords::object(seriesId, deviceId, QString());
    EXPECT_FALSE(DicomObjectsDAO::insert(noUid.get(), {}));
    EXPECT_FALSE(DicomObjectsDAO::update(noUid.get(), {}));
    EXPECT_EQ(log.count(QStringLiteral("[WARN] Storage Module: DicomObjectsDAO: SOPInstanceUID can't be empty")), 2);
    const auto duplicate = IndexRecords::object(seriesId, deviceId, QStringLiteral("1.2.1.1.1"));
    EXPECT_FALSE(DicomObjectsDAO::insert(duplicate.get(), {}));
    EXPECT_EQ(objectCount(), 1);
}

TEST_P(DicomObjectsDAOTest, AnObjectIsReadBackWithItsSeriesIdAndStorage)
{
    const auto object = IndexRecords::object(seriesId, deviceId, QStringLiteral("1.2.1.1.1"));
    ASSERT_TRUE(DicomObjectsDAO::insert(object.get(), {}));

    std::unique_ptr<DicomObject> untouched;
    ASSERT_TRUE(DicomObjectsDAO::selectBySopInstanceUid(QStringLiteral("9.9"), untouched));
    EXPECT_EQ(untouched, nullptr);
    int id = 0;
    ASSERT_TRUE(DicomObjectsDAO::findIdByUid(QStringLiteral("9.9"), id));
    EXPECT_EQ(id, -1);
    ASSERT_TRUE(DicomObjectsDAO::findIdByUid(QStringLiteral("1.2.1.1.1"), id));
    ASSERT_GT(id, 0);

    std::unique_ptr<DicomObject> read;
    ASSERT_TRUE(DicomObjectsDAO::selectBySopInstanceUid(QStringLiteral("1.2.1.1.1"), read));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->id, id);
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
    EXPECT_FALSE(read->series->study);
    ASSERT_TRUE(read->storageDevice);
    EXPECT_EQ(read->storageDevice->id, deviceId);
    EXPECT_EQ(read->storageDevice->storagePath(), QStringLiteral("D:\\dicom\\storage"));

    // An update rewrites the attributes; an instance number that is not a number reads back as "0".
    read->instanceNumber = QStringLiteral("IV");
    read->rows = 1024;
    read->transferSyntaxUid = QStringLiteral("1.2.840.10008.1.2.4.70");
    ASSERT_TRUE(DicomObjectsDAO::update(read.get(), {}));
    std::unique_ptr<DicomObject> updated;
    ASSERT_TRUE(DicomObjectsDAO::selectBySopInstanceUid(QStringLiteral("1.2.1.1.1"), updated));
    EXPECT_EQ(updated->instanceNumber, QStringLiteral("0"));
    EXPECT_EQ(updated->rows, 1024);
    EXPECT_EQ(updated->transferSyntaxUid, QStringLiteral("1.2.840.10008.1.2.4.70"));

    read->id += 100;
    EXPECT_TRUE(DicomObjectsDAO::update(read.get(), {}));
}

TEST_P(DicomObjectsDAOTest, CountsAndRemovals)
{
    int count = -1;
    ASSERT_TRUE(DicomObjectsDAO::countBySeriesId(seriesId, count));
    EXPECT_EQ(count, 0);
    for (int i = 1; i <= 3; ++i) {
        const auto object
            = IndexRecords::object(seriesId, i == 3 ? otherDeviceId : deviceId, QStringLiteral("1.2.1.1.%1").arg(i));
        ASSERT_TRUE(DicomObjectsDAO::insert(object.get(), {}));
    }
    ASSERT_TRUE(DicomObjectsDAO::countBySeriesId(seriesId, count));
    EXPECT_EQ(count, 3);

    {
        SqlConnection connection;
        ASSERT_TRUE(DicomObjectsDAO::removeByStorage(connection, deviceId));
    }
    EXPECT_EQ(objectCount(), 1);
    ASSERT_TRUE(DicomObjectsDAO::removeBySopInstanceUid(QStringLiteral("1.2.1.1.3")));
    ASSERT_TRUE(DicomObjectsDAO::removeBySopInstanceUid(QStringLiteral("1.2.1.1.3")));
    EXPECT_EQ(objectCount(), 0);
}

INSTANTIATE_FOR_BOTH_DIALECTS(DicomObjectsDAOTest);
