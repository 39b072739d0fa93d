/*
 * Runs the SeriesDAO queries that pick series for upload, removal, compression and reindexing, and
 * the writes that set and reset their status codes, once per SQL dialect. Every test starts from
 * the same five series, whose ages and codes SetUp writes with plain SQL. The fixture maps the
 * letters A to E to row ids, so that expected results read as letters. The DAO works on the
 * fixture's connection, while db is used to prepare rows and to read back what was written. Tests
 * that change codes go step by step, and later checks rely on the rows left by earlier ones.
 */
#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/SqlTransaction.h"
#include "db/StudyDAO.h"
#include "support/IndexRecords.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// One status row as a test sets it.
struct StatusRow {
    // Key into ids for the tests; it is not written to the database.
    const char* name;
    // Days before now: 400 becomes an IMPORT_DATE 400 days in the past, so the expectations do not
    // depend on the day of the run.
    int ageDays;
    int uploaded;
    int compressed;
};

// Five series of one study with the ages and status codes below; A lies on device 1 with two
// objects, B on devices 1 and 2, C on device 2, D and E on none.
const StatusRow rows[] = {
    {"A", 400, 1, 0}, {"B", 100, 0, 0}, {"C", 2, 3, 2}, {"D", 400, 2, 0}, {"E", 10, 4, 1},
};

// gtest builds a new fixture object for each test and dialect, so ids and codes changed by one
// test do not reach the next.
class SeriesMaintenanceTest : public testing::TestWithParam<SqlDialect> {
protected:
    // A failed ASSERT here, or inside addObject, makes gtest skip the test body, so the tests can
    // rely on complete rows.
    void SetUp() override
    {
        const auto study = IndexRecords::study(QStringLiteral("1.2.7"));
        ASSERT_TRUE(IndexRecords::insertStudy(*study));
        for (const StatusRow& row : rows) {
            const auto series = IndexRecords::series(study->id, QStringLiteral("1.2.7.%1").arg(ids.size() + 1));
            ASSERT_TRUE(IndexRecords::insertSeries(*series));
            ids.insert(QLatin1String(row.name), series->id);
            // An UPDATE is enough because inserting the series has already made its status row.
            db->exec(QStringLiteral("UPDATE SERIES_STATUSES SET IMPORT_DATE = ?, UPLOADED = ?, COMPRESSED = ? "
                                    "WHERE SERIES_ID = ?"),
                     {QDateTime::currentDateTime().addDays(-row.ageDays), row.uploaded, row.compressed, series->id});
        }
        device1 = IndexRecords::insertDevice(QStringLiteral("/data/one"));
        device2 = IndexRecords::insertDevice(QStringLiteral("/data/two"));
        // Two objects of A on one device: a query that joins the objects without removing
        // duplicates would return A twice.
        addObject("A", device1);
        addObject("A", device1);
        addObject("B", device1);
        addObject("B", device2);
        addObject("C", device2);
    }

    // Adds one object of the named series on the device. The counter keeps the object UIDs
    // distinct, from 1.2.7.9.1 to 1.2.7.9.5.
    void addObject(const char* series, int device)
    {
        const auto object = IndexRecords::object(ids.value(QLatin1String(series)), device,
                                                 QStringLiteral("1.2.7.9.%1").arg(++objects));
        ASSERT_TRUE(IndexRecords::insertObject(*object));
    }

    // The names of the series ids, in the order given.
    QStringList names(const QVector<int>& selected) const
    {
        // Looks ids up backwards, from value to key. An id outside the five series becomes "?", so
        // an unexpected row shows up as a mismatch instead of being dropped.
        QStringList result;
        for (int id : selected)
            result << ids.key(id, QStringLiteral("?"));
        return result;
    }

    // Takes a copy because sort() works in place; used where a query's row order is not part of
    // the expectation.
    QStringList sorted(QStringList list) const
    {
        list.sort();
        return list;
    }

    // Reads one status code back. The column name is put into the text because SQL cannot bind
    // identifiers; the series id is bound.
    int code(const char* column, const char* series) const
    {
        return db
            ->scalar(QStringLiteral("SELECT %1 FROM SERIES_STATUSES WHERE SERIES_ID = ?").arg(QLatin1String(column)),
                     {ids.value(QLatin1String(series))})
            .toInt();
    }

    // The database first: the connection is taken from its pool.
    std::unique_ptr<TestDatabase> db = std::make_unique<TestDatabase>(GetParam());
    SqlConnection connection;
    // Series letter to row id, filled by SetUp.
    QMap<QString, int> ids;
    int device1 = -1;
    int device2 = -1;
    // Number of objects added so far, the source of their UIDs.
    int objects = 0;
};

// The fields not set here, such as the limits, keep their defaults. The default compressAfter of
// 50 days lies between the ages of E (10) and B (100).
SeriesSelectionSettings settingsWith(bool regional, int storeDays, int compressAfter = 50)
{
    SeriesSelectionSettings settings;
    settings.regionalArchiveEnabled = regional;
    settings.storeDays = storeDays;
    settings.compressAfter = compressAfter;
    return settings;
}

}  // namespace

TEST_P(SeriesMaintenanceTest, SelectionsFollowAgeStatusAndSettings)
{
    using Select = std::function<DbResult<QVector<int>>(SqlConnection&, const SeriesSelectionSettings&)>;
    const Select upload = &SeriesDAO::searchForUpload;
    const Select remove = &SeriesDAO::searchForRemove;
    const Select compress = &SeriesDAO::searchForCompression;
    // One setting for two cases: upload limit 1 leaves B, the first in row order, and compression
    // limit 0 selects nothing rather than meaning unlimited.
    SeriesSelectionSettings limited = settingsWith(false, 0);
    limited.uploadLimit = 1;
    limited.compressionLimit = 0;
    // Compression takes ages between compressAfter and storeDays. With 50 and 200 that is B (100
    // days), as A and D (400) are past the window; with 50 and 30 the window is empty. Store days
    // of 0 lift the upper bound, which brings A and D back.
    const struct {
        const char* name;
        Select select;
        SeriesSelectionSettings settings;
        QStringList expected;
    } cases[] = {
        {"upload takes codes 0 and 3", upload, settingsWith(false, 0), {"B", "C"}},
        {"upload limit", upload, limited, {"B"}},
        {"remove older than the store days", remove, settingsWith(false, 50), {"A", "B", "D"}},
        {"remove only uploaded with the archive on", remove, settingsWith(true, 50), {"A"}},
        {"store days 0 removes nothing", remove, settingsWith(false, 0), {}},
        {"negative store days remove nothing", remove, settingsWith(false, -3), {}},
        {"compress everything older than compress-after", compress, settingsWith(false, 0), {"A", "B", "D"}},
        {"compress inside the window", compress, settingsWith(false, 200), {"B"}},
        {"store days below compress-after: empty window", compress, settingsWith(false, 30), {}},
        {"compress only uploaded with the archive on", compress, settingsWith(true, 0), {"A"}},
        {"compression limit 0", compress, limited, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const DbResult<QVector<int>> selected = testCase.select(connection, testCase.settings);
        // Must stop here on failure, since the next line dereferences the result.
        ASSERT_TRUE(selected);
        EXPECT_EQ(sorted(names(*selected)), testCase.expected);
    }
    // Upload order is the row order.
    const DbResult<QVector<int>> uploads = SeriesDAO::searchForUpload(connection, settingsWith(false, 0));
    ASSERT_TRUE(uploads);
    // Compared unsorted, unlike in the loop above, which would hide a wrong order.
    EXPECT_EQ(names(*uploads), QStringList({"B", "C"}));
}

TEST_P(SeriesMaintenanceTest, RemovalByStorageTakesEachSeriesOfTheDeviceOnce)
{
    // EXPECT rather than ASSERT, because a lambda that returns a value cannot use ASSERT. A failed
    // query is still reported and then counts as an empty list.
    const auto select = [this](int device, bool regional, bool removeNotUploaded) {
        SeriesSelectionSettings settings = settingsWith(regional, 0);
        settings.removeNotUploaded = removeNotUploaded;
        const DbResult<QVector<int>> selected = SeriesDAO::searchForRemoveByStorage(connection, device, settings);
        EXPECT_TRUE(selected);
        return sorted(names(selected.valueOr({})));
    };
    EXPECT_EQ(select(device1, false, false), QStringList({"A", "B"}));
    EXPECT_EQ(select(device2, false, false), QStringList({"B", "C"}));
    // With the archive on, B (code 0) is held back on device 1; removeNotUploaded in the next
    // check lets it go again.
    EXPECT_EQ(select(device1, true, false), QStringList({"A"}));
    EXPECT_EQ(select(device1, true, true), QStringList({"A", "B"}));
    // An id that no device has is a successful search with no rows, not an error.
    EXPECT_EQ(select(device2 + 100, false, false), QStringList());
}

// Only B is given an old version; the other series keep the one from their insert, which must not
// count as deprecated.
TEST_P(SeriesMaintenanceTest, ReindexingTakesOlderVersionsUntilTheyAreUpdated)
{
    db->exec(QStringLiteral("UPDATE SERIES_STATUSES SET VERSION = 2.1 WHERE SERIES_ID = ?"), {ids.value("B")});
    DbResult<QVector<int>> selected = SeriesDAO::searchDeprecated(connection);
    ASSERT_TRUE(selected);
    EXPECT_EQ(names(*selected), QStringList({"B"}));

    // Writing the current version is what takes a series off the list, so a reindexing run that
    // repeats the search comes to an end.
    ASSERT_TRUE(SeriesDAO::updateVersion(connection, ids.value("B"), seriesIndexVersion));
    selected = SeriesDAO::searchDeprecated(connection);
    ASSERT_TRUE(selected);
    EXPECT_TRUE(selected->isEmpty());
}

TEST_P(SeriesMaintenanceTest, StatusWritesAndResets)
{
    // The enum values are checked as the numbers stored in the table, 8 and 1, because other rows
    // and queries use the plain codes.
    ASSERT_TRUE(SeriesDAO::updateUploadedStatus(connection, ids.value("B"), SeriesUploadStatus::CommitmentFailed));
    ASSERT_TRUE(SeriesDAO::updateCompressedStatus(connection, ids.value("B"), SeriesCompressionStatus::Compressed));
    EXPECT_EQ(code("UPLOADED", "B"), 8);
    EXPECT_EQ(code("COMPRESSED", "B"), 1);
    // No such series: nothing to change, still a success.
    EXPECT_TRUE(SeriesDAO::updateUploadedStatus(connection, ids.value("E") + 100, 1));

    // Failed uploads (2, 4, 8) go back to 0; uploaded (1) and transient (3) stay.
    ASSERT_TRUE(SeriesDAO::resetFailedUploadStatus(connection));
    // B holds 8 from the first step, D and E still hold 2 and 4 from SetUp. The keys are pointers,
    // so the map's order is not alphabetical, which does not matter here.
    const QMap<const char*, int> uploaded{{"A", 1}, {"B", 0}, {"C", 3}, {"D", 0}, {"E", 0}};
    for (auto it = uploaded.cbegin(); it != uploaded.cend(); ++it)
        EXPECT_EQ(code("UPLOADED", it.key()), it.value()) << it.key();
    // Unlike the reset before it, this one also clears codes 1 and 3, which A and C still carry.
    ASSERT_TRUE(SeriesDAO::resetUploadedFlag(connection));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE UPLOADED <> 0")).toInt(), 0);

    // Only failed compressions (C) go back to 0, and only with the caller's commit.
    {
        SqlTransaction transaction(connection);
        ASSERT_TRUE(transaction.begun());
        ASSERT_TRUE(SeriesDAO::resetFailedCompressionStatus(connection));
        // db reads outside the open transaction, so it still sees the old code until the commit.
        EXPECT_EQ(code("COMPRESSED", "C"), 2);
        ASSERT_TRUE(transaction.commit());
    }
    EXPECT_EQ(code("COMPRESSED", "C"), 0);
    EXPECT_EQ(code("COMPRESSED", "E"), 1);
    // Clears successful compressions too: B and E still hold 1 at this point.
    ASSERT_TRUE(SeriesDAO::resetCompressedFlag(connection));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE COMPRESSED <> 0")).toInt(), 0);
}

TEST_P(SeriesMaintenanceTest, SummariesGroupTheCodes)
{
    // Uploads: 0 (B) and 3 (C) count as 0, 2 (D) and 4 (E) as 2, 1 (A) as 1.
    const DbResult<QMap<int, int>> summary = SeriesDAO::uploadedSummary(connection);
    ASSERT_TRUE(summary);
    // The inner parentheses keep the commas of the braces from splitting the macro's arguments.
    EXPECT_EQ(*summary, (QMap<int, int>{{0, 2}, {1, 1}, {2, 2}}));

    const DbResult<QMap<int, int>> compressed = SeriesDAO::compressedSummary(connection);
    ASSERT_TRUE(compressed);
    // A, B and D hold 0, E holds 1 and C holds 2.
    EXPECT_EQ(*compressed, (QMap<int, int>{{0, 3}, {1, 1}, {2, 1}}));

    // Without status rows the summary has no entries at all, not entries with a count of 0.
    db->exec(QStringLiteral("DELETE FROM SERIES_STATUSES"));
    const DbResult<QMap<int, int>> empty = SeriesDAO::uploadedSummary(connection);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}

// Without this line the TEST_P bodies above would never run.
INSTANTIATE_FOR_BOTH_DIALECTS(SeriesMaintenanceTest);
