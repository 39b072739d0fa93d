/*
 * Runs collectGarbage() over a real folder tree and a test database, and checks what becomes of
 * the rows in DICOM_UNREMOVED_PATHS and of the paths they name. A test lays out folders, files or
 * links, records full paths through UnremovedPathsDAO, runs the pass, then looks at both the row
 * and the disk. SetUp has to register the "store" and "tmp" roots first, because the expected
 * results depend on where those roots lie.
 */
#include "StoredSeries.h"

#include "db/SqlConnection.h"
#include "db/UnremovedPathsDAO.h"
#include "maintenance/GarbageCollector.h"
#include "settings/ServicesSettings.h"
#include "support/IndexRecords.h"
#include "support/QtPrinters.h"
#include "support/SmallVolume.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A fixture of one folder holding the storage root "store" and the temporary folder "tmp", both
// registered, so that the collector knows them.
class GarbageCollectorTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam());
        // A failed ASSERT in a called function returns from that function alone;
        // ASSERT_NO_FATAL_FAILURE makes the caller stop as well.
        ASSERT_NO_FATAL_FAILURE(loadMaintenanceSettings());
        ASSERT_TRUE(QDir().mkpath(path("store")));
        ASSERT_TRUE(QDir().mkpath(path("tmp")));
        ASSERT_TRUE(ServicesSettings::instance()->setTemporaryFolder(path("tmp")));
        ASSERT_GT(IndexRecords::insertDevice(path("store")), 0);
    }

    QString path(const QString& relative) const { return dir.filePath(relative); }

    void makeFolder(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(path(relative))); }
    void makeFile(const QString& relative) const
    {
        // Opening a file does not create its parent folders, so "store/s1/e1/CT.1" needs
        // store/s1/e1 made first.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path(relative)).path()));
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    void emptyFolders() const
    {
        // removeRecursively() also succeeds on a folder that does not exist, so "other", which a
        // single case makes, can be listed here for them all.
        for (const char* folder : {"store", "tmp", "other"})
            ASSERT_TRUE(QDir(path(folder)).removeRecursively());
        ASSERT_NO_FATAL_FAILURE(makeFolder("store"));
        ASSERT_NO_FATAL_FAILURE(makeFolder("tmp"));
        // A row that a case expects to stay would otherwise be handled again in the next case's
        // pass.
        db->exec(QStringLiteral("DELETE FROM DICOM_UNREMOVED_PATHS"));
    }

    // A function that returns a value cannot use ASSERT, so a failed insert is reported by EXPECT
    // and yields -1 as the ID.
    int record(const QString& fullPath) const
    {
        SqlConnection connection;
        const DbResult<int> id = UnremovedPathsDAO::insert(connection, fullPath);
        EXPECT_TRUE(id);
        return id.valueOr(-1);
    }

    bool rowExists(int id) const
    {
        return db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS WHERE ID = ?"), {id}).toInt() == 1;
    }

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
};

// One row of the table test. Paths are relative to the fixture folder, and naming the topmost
// folder in "gone" is enough: once store/s2 is missing, store/s2/e2 is missing too.
struct CollectorCase {
    const char* name;
    QStringList folders;  // made before the pass
    QStringList files;  // made before the pass
    QString recorded;  // the row's path
    bool rowStays;
    QStringList gone;  // paths removed by the pass
    QStringList present;  // paths still there after it
};

}  // namespace

TEST_P(GarbageCollectorTest, OnePassHandlesEveryKindOfRecordedPath)
{
    // In the store/s2/e2 case the climb removes e2, finds s2 empty and removes it, then stops at
    // store although that is now empty as well. For other/o1/o2 no root lies on the way, so
    // "other" goes too, and "." stands for the fixture folder, which has to remain.
    const QList<CollectorCase> cases{
        {"a missing path only loses its row", {}, {}, "store/gone/CT.1", false, {}, {"store"}},
        {"a folder with content stays, and so does its row",
         {},
         {"store/s1/e1/CT.1"},
         "store/s1/e1",
         true,
         {},
         {"store/s1/e1/CT.1"}},
        {"empty folders go up to, not including, the storage root",
         {"store/s2/e2"},
         {},
         "store/s2/e2",
         false,
         {"store/s2"},
         {"store"}},
        {"empty folders go up to, not including, the temporary folder",
         {"tmp/t1/t2"},
         {},
         "tmp/t1/t2",
         false,
         {"tmp/t1"},
         {"tmp"}},
        {"outside the roots the climb stops below the folder holding them",
         {"other/o1/o2"},
         {},
         "other/o1/o2",
         false,
         {"other"},
         {"."}},
        {"a storage root named itself is kept and its row goes", {}, {}, "store", false, {}, {"store"}},
        {"a file is deleted without touching its folder",
         {},
         {"store/s3/CT.3"},
         "store/s3/CT.3",
         false,
         {"store/s3/CT.3"},
         {"store/s3"}},
    };
    // One case at a time, each over an otherwise empty storage root and temporary folder, so that
    // nothing but the collector's own bound can keep them.
    for (const CollectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(emptyFolders());
        for (const QString& folder : c.folders)
            ASSERT_NO_FATAL_FAILURE(makeFolder(folder));
        for (const QString& file : c.files)
            ASSERT_NO_FATAL_FAILURE(makeFile(file));
        // Recorded after the folders and files are in place, so the pass meets the finished
        // layout.
        const int id = record(path(c.recorded));

        collectGarbage();

        EXPECT_EQ(rowExists(id), c.rowStays);
        for (const QString& gone : c.gone)
            EXPECT_FALSE(QFileInfo::exists(path(gone))) << gone.toStdString();
        for (const QString& present : c.present)
            EXPECT_TRUE(QFileInfo::exists(path(present))) << present.toStdString();
    }
}

TEST_P(GarbageCollectorTest, RootReachedThroughALinkIsStillKept)
{
    // The recorded path runs through "alias" while the registered root is "store", so the two do
    // not match as text. The climb from alias/s1/e1 has to recognise the root behind the link, as
    // store is empty once s1 is gone.
    ASSERT_TRUE(QFile::link(path("store"), path("alias")));
    ASSERT_NO_FATAL_FAILURE(makeFolder("store/s1/e1"));
    const int id = record(path("alias/s1/e1"));

    collectGarbage();

    EXPECT_FALSE(rowExists(id));
    EXPECT_FALSE(QFileInfo::exists(path("store/s1")));
    EXPECT_TRUE(QFileInfo::exists(path("store")));
    EXPECT_TRUE(QFileInfo(path("alias")).isSymLink());
}

TEST_P(GarbageCollectorTest, LinksAreRemovedThemselvesWhetherOrNotTheirTargetExists)
{
    ASSERT_NO_FATAL_FAILURE(makeFolder("store/s1"));
    ASSERT_TRUE(QFile::link(path("store/s1"), path("store/to-folder")));
    // A link can be made to a target that does not exist; store/gone is never created.
    ASSERT_TRUE(QFile::link(path("store/gone"), path("store/dangling")));
    const int toFolder = record(path("store/to-folder"));
    const int dangling = record(path("store/dangling"));

    collectGarbage();

    EXPECT_FALSE(rowExists(toFolder));
    EXPECT_FALSE(rowExists(dangling));
    // isSymLink() looks at the link itself. QFileInfo::exists() follows it and would be false for
    // the dangling link even if that were still on disk.
    EXPECT_FALSE(QFileInfo(path("store/to-folder")).isSymLink());
    EXPECT_FALSE(QFileInfo(path("store/dangling")).isSymLink());
    // s1 is an empty folder, so a pass that followed the link to its target could have removed it.
    EXPECT_TRUE(QFileInfo(path("store/s1")).isDir());
}

TEST_P(GarbageCollectorTest, FolderThatCannotBeRemovedKeepsItsRowForTheNextPass)
{
    // An empty mount point resists removal even for root.
    SmallVolume volume(64 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const int id = record(volume.path());

    // The second pass shows that a failed removal can be tried again without losing the row.
    collectGarbage();
    collectGarbage();

    EXPECT_TRUE(rowExists(id));
    EXPECT_TRUE(QFileInfo(volume.path()).isDir());
}

TEST_P(GarbageCollectorTest, UnreadableStoragesLeaveFoldersAloneButStillDeleteFiles)
{
    ASSERT_NO_FATAL_FAILURE(makeFolder("store/s1"));
    ASSERT_NO_FATAL_FAILURE(makeFile("store/s2/CT.1"));
    const int folder = record(path("store/s1"));
    const int file = record(path("store/s2/CT.1"));
    // With the table renamed, queries for the storage devices fail and the roots are unknown. An
    // empty folder then has to stay with its row, while deleting a file needs no knowledge of the
    // roots.
    db->exec(QStringLiteral("ALTER TABLE DICOM_STORAGE_DEVICES RENAME TO UNREADABLE_DEVICES"));

    collectGarbage();

    EXPECT_TRUE(rowExists(folder));
    EXPECT_TRUE(QFileInfo::exists(path("store/s1")));
    EXPECT_FALSE(rowExists(file));
    EXPECT_FALSE(QFileInfo::exists(path("store/s2/CT.1")));
}

INSTANTIATE_FOR_BOTH_DIALECTS(GarbageCollectorTest);
