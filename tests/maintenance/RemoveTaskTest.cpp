/*
 * Runs the series removal task against a test database and files in a temporary folder, once per
 * SQL dialect, then compares rows, files, log lines and the list of unremoved paths with what
 * should be left. The fixture stores one series of two objects before each test, and remove() runs
 * the task to its end in the calling thread. Two tests race the removal against a store: the test
 * inserts on an open transaction, starts the removal on a second thread, waits until it is blocked
 * on a lock, and then commits. That order is what makes the overlap certain rather than a matter
 * of timing.
 */
#include "StoredSeries.h"

#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "maintenance/RemoveTask.h"
#include "support/IndexRecords.h"
#include "support/LockWaits.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"
#include "support/TestFiles.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace {

const QString studyUid = QStringLiteral("1.2.826.0.1.3680043.9.7.1");
const QString removedLine = QStringLiteral("RemoveTask: the series with id %1 removed successfully");

class RemoveTaskTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The database comes before the series, whose rows are inserted into it. A fatal failure here
    // makes gtest skip the test body, so no test runs on a half-built fixture.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam());
        series = StoredSeries::create(storageRoot(), studyUid, 2, ctShape(16, 12), EXS_LittleEndianExplicit);
        ASSERT_TRUE(series);
        // StoredSeries keeps no study id, so it is read back through the series row.
        studyId = db->scalar(QStringLiteral("SELECT STUDY_ID FROM DICOM_SERIES WHERE ID = ?"), {series->seriesId()})
                      .toInt();
    }

    QString storageRoot() const { return dir.filePath(QStringLiteral("storage")); }

    // The task lives on the stack, so auto-delete is switched off before it runs: it must end with
    // this scope and nowhere else.
    static void remove(int seriesId)
    {
        RemoveTask task(seriesId, 1);
        task.setAutoDelete(false);
        task.run();
    }

    // Placeholders can't stand for identifiers, so table and column are pasted into the SQL text
    // and have to be plain names given by the test; the value is bound.
    int rows(const QString& table, const QString& column, const QVariant& value) const
    {
        return db->scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?").arg(table, column), {value}).toInt();
    }
    int studyRows() const { return rows(QStringLiteral("DICOM_STUDIES"), QStringLiteral("ID"), studyId); }
    QStringList unremovedPaths() const
    {
        // Ordered by row id, so that the result can be compared with a list directly.
        QStringList paths;
        QSqlQuery query = db->exec(QStringLiteral("SELECT PATH FROM DICOM_UNREMOVED_PATHS ORDER BY ID"));
        while (query.next())
            paths << query.value(0).toString();
        return paths;
    }

    // Another series of the study with one object row (and no file), on the caller's open
    // transaction when one is given; its row id.
    int addSeries(const QString& uid, SqlConnection* connection = nullptr) const
    {
        // With a connection both inserts stay uncommitted until the caller commits. The series
        // goes first because the object row refers to its id. The checks are EXPECT because
        // gtest's ASSERT macros can't be used in a function that returns a value.
        const auto other = IndexRecords::series(studyId, uid);
        EXPECT_TRUE(connection ? SeriesDAO::insert(*connection, *other) : IndexRecords::insertSeries(*other));
        const auto object = IndexRecords::object(other->id, series->deviceId(), uid + QStringLiteral(".1"));
        EXPECT_TRUE(connection ? DicomObjectsDAO::insert(*connection, *object) : IndexRecords::insertObject(*object));
        return other->id;
    }

    // The pattern fits a waiting statement that ends in FOR UPDATE, whatever stands before it.
    bool removalWaits() const { return statementWaitsForLock(*db, QStringLiteral("%FOR UPDATE")); }

    // Declared first and so destroyed last: the folder and any files left in it go after the
    // series and the database objects.
    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<StoredSeries> series;
    int studyId = -1;
};

}  // namespace

TEST_P(RemoveTaskTest, RemovesRowsAndFilesAndTheStudyWithItsLastSeries)
{
    // A sibling series, so that the first removal has a reason to keep the study.
    const int other = addSeries(studyUid + QStringLiteral(".2"));
    LogCapture log;
    remove(series->seriesId());
    EXPECT_EQ(rows(QStringLiteral("DICOM_SERIES"), QStringLiteral("ID"), series->seriesId()), 0);
    EXPECT_EQ(rows(QStringLiteral("DICOM_OBJECTS"), QStringLiteral("SERIES_ID"), series->seriesId()), 0);
    EXPECT_EQ(rows(QStringLiteral("SERIES_STATUSES"), QStringLiteral("SERIES_ID"), series->seriesId()), 0);
    EXPECT_EQ(studyRows(), 1) << "another series is left";
    EXPECT_EQ(filesUnder(storageRoot()), QStringList());
    EXPECT_TRUE(log.contains(removedLine.arg(series->seriesId())));

    // The last series: the study goes with it. Its object never had a file, which is no failure.
    remove(other);
    EXPECT_EQ(studyRows(), 0);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
    EXPECT_EQ(unremovedPaths(), QStringList());
    EXPECT_TRUE(log.contains(removedLine.arg(other)));

    // A series removed meanwhile by other means is no failure either.
    remove(other);
    EXPECT_TRUE(log.contains(QStringLiteral("RemoveTask: series with id %1 is already removed").arg(other)));
    // Two successes for three runs: the run on the missing series must not claim a removal.
    EXPECT_EQ(log.count(QStringLiteral("removed successfully")), 2);
}

// Rows have to go whether or not the files can be deleted. A file that is already gone counts as
// done, while a path that still holds something is recorded as unremoved.
TEST_P(RemoveTaskTest, FilesGoneOrUndeletableStillRemoveTheRows)
{
    // A folder with content where a file was: nobody, root included, deletes it as a file.
    const auto makeUndeletable = [](const QString& path) {
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QDir().mkpath(path));
        QFile inside(path + QStringLiteral("/held"));
        ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    };
    // Each case spoils the first of two files and leaves the second alone, which shows whether the
    // task carries on after the first.
    const struct {
        const char* name;
        std::function<void(const QString&)> prepare;
        bool undeletable;
    } cases[] = {
        {"deleted by hand", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }, false},
        {"undeletable", makeUndeletable, true},
    };
    int studies = 1;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Raised before use: the cases store studies ending in 7.12 and 7.13 under storage2 and
        // storage3, apart from the fixture's 7.1 under storage.
        ++studies;
        const QString root = dir.filePath(QStringLiteral("storage%1").arg(studies));
        const auto stored = StoredSeries::create(root, studyUid + QStringLiteral("%1").arg(studies), 2, ctShape(16, 12),
                                                 EXS_LittleEndianExplicit);
        ASSERT_TRUE(stored);
        const QString first = stored->paths().first();
        // A fatal assertion in a lambda leaves just the lambda; this wrapper makes it end the test
        // as well.
        ASSERT_NO_FATAL_FAILURE(testCase.prepare(first));
        // Drops what an earlier case recorded, so that the comparison below sees this case alone.
        db->exec(QStringLiteral("DELETE FROM DICOM_UNREMOVED_PATHS"));
        LogCapture log;
        remove(stored->seriesId());
        EXPECT_EQ(rows(QStringLiteral("DICOM_OBJECTS"), QStringLiteral("SERIES_ID"), stored->seriesId()), 0);
        EXPECT_FALSE(QFile::exists(stored->paths().last()));
        EXPECT_EQ(filesUnder(root),
                  testCase.undeletable ? QStringList{first + QStringLiteral("/held")} : QStringList());
        EXPECT_EQ(unremovedPaths(), testCase.undeletable ? QStringList{first} : QStringList());
        EXPECT_TRUE(log.contains(removedLine.arg(stored->seriesId())));
    }
    EXPECT_EQ(studyRows(), 1) << "other studies are not touched";
}

TEST_P(RemoveTaskTest, ASeriesStoredIntoTheStudyMeanwhileKeepsIt)
{
    // A store adding a series to the study holds its transaction while the study's only series goes.
    const auto store = newTransaction();
    // Until the commit this series is invisible to other connections, so a removal that didn't
    // wait would take the study for empty.
    const int added = addSeries(studyUid + QStringLiteral(".2"), store.get());
    // The async policy forces a thread of its own; a deferred call would start at get() and never
    // be seen waiting.
    auto removal = std::async(std::launch::async, [this] { remove(series->seriesId()); });
    // EXPECT, so that a time-out still reaches the commit. Returning here would destroy the future
    // first, and its destructor waits for the removal while the open transaction still holds it
    // up.
    EXPECT_TRUE(waitUntil([this] { return removalWaits(); }, 20000));
    ASSERT_TRUE(store->commit());
    removal.get();

    EXPECT_EQ(studyRows(), 1);
    // The one series left is the added one.
    EXPECT_EQ(rows(QStringLiteral("DICOM_SERIES"), QStringLiteral("STUDY_ID"), studyId), 1);
    EXPECT_EQ(rows(QStringLiteral("DICOM_OBJECTS"), QStringLiteral("SERIES_ID"), added), 1);
    EXPECT_EQ(filesUnder(storageRoot()), QStringList());
}

TEST_P(RemoveTaskTest, AnObjectStoredIntoTheSeriesMeanwhileGoesWithItsFile)
{
    // A store adding an object (file written, row not yet committed) to the series being removed:
    // the removal waits for it and then deletes its row and file too, so neither outlives the other.
    const auto store = newTransaction();
    // The fixture's objects end in .1.1 and .1.2, so .1.3 is free.
    const QString uid = studyUid + QStringLiteral(".1.3");
    const auto object = IndexRecords::object(series->seriesId(), series->deviceId(), uid);
    ASSERT_TRUE(DicomObjectsDAO::insert(*store, *object));
    const QString lateFile = QFileInfo(series->paths().first()).path() + QStringLiteral("/CT.") + uid;
    {
        // The inner scope closes the file, so its content is on disk before the removal starts.
        QFile file(lateFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("late");
    }
    auto removal = std::async(std::launch::async, [this] { remove(series->seriesId()); });
    EXPECT_TRUE(waitUntil([this] { return removalWaits(); }, 20000));
    ASSERT_TRUE(store->commit());
    removal.get();

    // Counts the whole table: the fixture's two rows and the late one must all be gone.
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
    EXPECT_EQ(studyRows(), 0);
    EXPECT_EQ(filesUnder(storageRoot()), QStringList());
    EXPECT_EQ(unremovedPaths(), QStringList());
}

INSTANTIATE_FOR_BOTH_DIALECTS(RemoveTaskTest);
