#include "db/SqlConnection.h"
#include "db/StoreIndexDAO.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

class StoreIndexDAOTest : public testing::TestWithParam<SqlDialect> { };

TEST_P(StoreIndexDAOTest, EachUidFindsItsOwnRow)
{
    TestDatabase db(GetParam());
    db.exec(
        QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('/s', 1, 1)"));
    db.exec(QStringLiteral("INSERT INTO DICOM_STUDIES (PID, STUDY_UID, STUDY_DATE) VALUES ('P7', '1.1', '20240315')"));
    db.exec(QStringLiteral("INSERT INTO DICOM_STUDIES (PID, STUDY_UID) VALUES ('P8', '1.2')"));
    const int study = db.scalar(QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = '1.1'")).toInt();
    db.exec(
        QStringLiteral("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_MODALITY) VALUES (?, '1.1.1', 'MR')"),
        {study});
    const int series = db.scalar(QStringLiteral("SELECT ID FROM DICOM_SERIES")).toInt();
    db.exec(QStringLiteral("INSERT INTO SERIES_STATUSES (SERIES_ID, UPLOADED, COMPRESSED) VALUES (?, 1, 0)"), {series});
    const int storage = db.scalar(QStringLiteral("SELECT ID FROM DICOM_STORAGE_DEVICES")).toInt();
    db.exec(QStringLiteral(
                "INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, STORAGE_DEVICE_ID) VALUES (?, '1.1.1.1', ?)"),
            {series, storage});

    SqlConnection connection;
    DbResult<IndexedObjectRows> read = StoreIndexDAO::selectRows(connection, QStringLiteral("1.1"),
                                                                 QStringLiteral("1.1.1"), QStringLiteral("1.1.1.1"));
    ASSERT_TRUE(read);
    const IndexedObjectRows all = std::move(read).value();
    ASSERT_TRUE(all.study && all.series && all.object);
    EXPECT_EQ(all.study->id, study);
    EXPECT_EQ(all.study->studyFolder(), QStringLiteral("2024/03/15/P/P7/1.1"));
    EXPECT_EQ(all.series->id, series);
    EXPECT_EQ(all.series->study->id, study);
    EXPECT_EQ(all.series->modality, QStringLiteral("MR"));
    EXPECT_EQ(all.series->uploaded, 1);
    EXPECT_EQ(all.object->series->id, series);
    EXPECT_EQ(all.object->storageDevice->id, storage);
    EXPECT_EQ(all.object->storageDevice->storagePath(), QStringLiteral("/s"));

    // Rows of other UIDs come back as they are, so the caller sees that they disagree.
    read = StoreIndexDAO::selectRows(connection, QStringLiteral("1.2"), QStringLiteral("1.1.1"), QStringLiteral("9.9"));
    ASSERT_TRUE(read);
    const IndexedObjectRows mixed = std::move(read).value();
    ASSERT_TRUE(mixed.study && mixed.series);
    EXPECT_NE(mixed.series->study->id, mixed.study->id);
    EXPECT_EQ(mixed.object, nullptr);

    read = StoreIndexDAO::selectRows(connection, QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9"));
    ASSERT_TRUE(read);
    const IndexedObjectRows none = std::move(read).value();
    EXPECT_TRUE(!none.study && !none.series && !none.object);
}

INSTANTIATE_FOR_BOTH_DIALECTS(StoreIndexDAOTest);
