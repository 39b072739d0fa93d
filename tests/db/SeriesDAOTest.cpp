#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "support/IndexRecords.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

class SeriesDAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        const auto study = IndexRecords::study(QStringLiteral("1.2.1"));
        ASSERT_TRUE(StudyDAO::insert(*study, {}));
        studyId = study->id;
    }

    int count(const char* table) const
    {
        return db->scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).toInt();
    }

    std::unique_ptr<TestDatabase> db;
    int studyId = -1;
};

}  // namespace

TEST_P(SeriesDAOTest, ANewSeriesGetsAFreshStatusRow)
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-60);
    const auto series = IndexRecords::series(studyId, QStringLiteral("1.2.1.1"));
    series->seriesNumber = QStringLiteral("12");
    ASSERT_TRUE(SeriesDAO::insert(*series, {}));  // commits on a connection of its own
    ASSERT_GT(series->id, 0);

    QSqlQuery status = db->exec(
        QStringLiteral("SELECT VERSION, UPLOADED, COMPRESSED, IMPORT_DATE FROM SERIES_STATUSES WHERE SERIES_ID = ?"),
        {series->id});
    ASSERT_TRUE(status.next());
    EXPECT_NEAR(status.value(0).toDouble(), 2.11, 1e-6);
    EXPECT_EQ(status.value(1).toInt(), SeriesUploadStatus::Unknown);
    EXPECT_EQ(status.value(2).toInt(), SeriesCompressionStatus::NotCompressed);
    EXPECT_GT(status.value(3).toDateTime(), before);
    // The re-indexing selection compares with the same 32-bit number and must not pick the series.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE VERSION < ?"), {seriesIndexVersion})
                  .toInt(),
              0);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT SERIES_NUMBER FROM DICOM_SERIES")).toInt(), 12);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT STUDY_ID FROM DICOM_SERIES")).toInt(), studyId);
}

TEST_P(SeriesDAOTest, AKnownUidGivesTheStoredRowAndAnUnstorableOneFails)
{
    const auto stored = IndexRecords::series(studyId, QStringLiteral("1.2.1.1"), QStringLiteral("MR"));
    ASSERT_TRUE(SeriesDAO::insert(*stored, {}));

    const auto again = IndexRecords::series(studyId, QStringLiteral("1.2.1.1"), QStringLiteral("CT"));
    ASSERT_TRUE(SeriesDAO::insert(*again, {}));
    EXPECT_EQ(again->id, stored->id);
    EXPECT_EQ(again->modality, QStringLiteral("MR"));
    EXPECT_EQ(count("DICOM_SERIES"), 1);
    EXPECT_EQ(count("SERIES_STATUSES"), 1);

    // No such study: neither the insert nor the lookup gives a row, and nothing is left behind.
    LogCapture log;
    auto connection = QSharedPointer<SqlConnection>::create();
    const auto orphan = IndexRecords::series(studyId + 100, QStringLiteral("1.2.9.1"), QStringLiteral("CT"));
    EXPECT_FALSE(SeriesDAO::insert(*orphan, connection));
    EXPECT_EQ(orphan->id, -1);
    EXPECT_EQ(orphan->modality, QString());
    EXPECT_FALSE(connection->inTransaction());
    EXPECT_TRUE(
        log.contains(QStringLiteral("[ERROR] Storage Module: SeriesDAO: Series is not exists and cannot be inserted")));
    EXPECT_EQ(count("DICOM_SERIES"), 1);

    Series noUid(new Study);
    EXPECT_FALSE(SeriesDAO::insert(noUid, {}));
    EXPECT_FALSE(SeriesDAO::update(noUid));
    EXPECT_EQ(log.count(QStringLiteral("[WARN] Storage Module: SeriesDAO: Series UID can't be empty")), 2);
}

TEST_P(SeriesDAOTest, InACallersTransactionNothingIsCommitted)
{
    auto connection = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(connection->transaction());
    const auto series = IndexRecords::series(studyId, QStringLiteral("1.2.1.1"));
    ASSERT_TRUE(SeriesDAO::_insert(*series, connection));
    EXPECT_TRUE(connection->inTransaction());
    EXPECT_EQ(count("DICOM_SERIES"), 0);
    connection.reset();
    EXPECT_EQ(count("DICOM_SERIES"), 0);
    EXPECT_EQ(count("SERIES_STATUSES"), 0);
}

TEST_P(SeriesDAOTest, RowOperations)
{
    const auto series = IndexRecords::series(studyId, QStringLiteral("1.2.1.1"));
    ASSERT_TRUE(SeriesDAO::insert(*series, {}));
    const auto other = IndexRecords::series(studyId, QStringLiteral("1.2.1.2"));
    ASSERT_TRUE(SeriesDAO::insert(*other, {}));

    int id = 0;
    ASSERT_TRUE(SeriesDAO::findIdByUid(QStringLiteral("1.2.1.2"), id));
    EXPECT_EQ(id, other->id);
    ASSERT_TRUE(SeriesDAO::findIdByUid(QStringLiteral("9.9"), id));
    EXPECT_EQ(id, -1);
    int parent = 0;
    ASSERT_TRUE(SeriesDAO::selectParentStudyId(other->id, parent));
    EXPECT_EQ(parent, studyId);
    ASSERT_TRUE(SeriesDAO::selectParentStudyId(other->id + 100, parent));
    EXPECT_EQ(parent, -1);
    int seriesCount = 0;
    ASSERT_TRUE(SeriesDAO::countByStudyId(studyId, seriesCount));
    EXPECT_EQ(seriesCount, 2);
    ASSERT_TRUE(SeriesDAO::countByStudyId(studyId + 100, seriesCount));
    EXPECT_EQ(seriesCount, 0);

    other->seriesDescription = QStringLiteral("CORONAL");
    other->seriesNumber = QStringLiteral("not a number");
    ASSERT_TRUE(SeriesDAO::update(*other));
    QSqlQuery updated = db->exec(
        QStringLiteral("SELECT SERIES_DESCRIPTION, SERIES_NUMBER FROM DICOM_SERIES WHERE ID = ?"), {other->id});
    ASSERT_TRUE(updated.next());
    EXPECT_EQ(updated.value(0).toString(), QStringLiteral("CORONAL"));
    EXPECT_EQ(updated.value(1).toInt(), 0);

    db->exec(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 1, COMPRESSED = 2"));
    ASSERT_TRUE(SeriesDAO::resetFlags(series->id, {}));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT UPLOADED + COMPRESSED FROM SERIES_STATUSES WHERE SERIES_ID = ?"),
                         {series->id})
                  .toInt(),
              0);
    EXPECT_EQ(
        db->scalar(QStringLiteral("SELECT UPLOADED + COMPRESSED FROM SERIES_STATUSES WHERE SERIES_ID = ?"), {other->id})
            .toInt(),
        3);

    ASSERT_TRUE(SeriesDAO::removeByUid(QStringLiteral("1.2.1.1")));
    ASSERT_TRUE(SeriesDAO::removeById(other->id));
    ASSERT_TRUE(SeriesDAO::removeById(other->id));
    EXPECT_EQ(count("DICOM_SERIES"), 0);
    EXPECT_EQ(count("SERIES_STATUSES"), 0);
}

INSTANTIATE_FOR_BOTH_DIALECTS(SeriesDAOTest);
