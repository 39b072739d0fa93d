/*
 * Checks the removal of files and of the folders left empty by it, with real files in a temporary
 * folder and a database of either dialect. Calling run() directly does the work before it returns,
 * while start() queues it, so its effect has to be waited for. Results show in three places: the
 * disk, the table DICOM_UNREMOVED_PATHS and the captured log. SetUp() must name the storage root
 * and the temporary folder first, because the clean-up of parent folders ends at them.
 */
#include "pipeline/DeleteFilesThread.h"
#include "settings/ServicesSettings.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"
#include "support/TestFiles.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A storage root "store" and the temporary folder "tmp" on a test database of either server.
class DeleteFilesThreadTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings());
        // Set after the load, so that a loaded value can't take its place.
        ASSERT_TRUE(ServicesSettings::instance()->setTemporaryFolder(temporary));
        // Enters root as an enabled storage device, which makes it a folder that the clean-up must
        // keep.
        db.exec(
            QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES (?, 1, ?)"),
            {root, 1000});
    }

    // Creates an empty file along with its folders. A failed ASSERT only leaves this function, so
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    static void write(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Returns a count, so that a path recorded twice would be noticed.
    int recorded(const QString& path) const
    {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_UNREMOVED_PATHS WHERE PATH = ?"), {path}).toInt();
    }

    TestDatabase db{GetParam()};
    LogCapture log;
    // Has to be declared before root and temporary, whose initialisers use it. Its destructor
    // removes the folder with all that the test left there.
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("store"));
    const QString temporary = dir.filePath(QStringLiteral("tmp"));
};

}  // namespace

TEST_P(DeleteFilesThreadTest, FilesGoAndWhatResistsIsRecordedOnce)
{
    const QString study = root + QStringLiteral("/2024/01/05/D/P1/1.2.3");
    const QString removable = study + QStringLiteral("/CT.1");
    const QString missing = study + QStringLiteral("/CT.2");
    // A folder where a file was exists and can't be removed as a file, whoever runs the test.
    const QString resisting = study + QStringLiteral("/CT.3");
    ASSERT_NO_FATAL_FAILURE(write(removable));
    ASSERT_NO_FATAL_FAILURE(write(resisting + QStringLiteral("/inside")));

    DeleteFilesThread(QStringList{removable, missing, resisting}, QString()).run();
    EXPECT_FALSE(QFile::exists(removable));
    EXPECT_EQ(recorded(resisting), 1);
    // A file that is already gone is only logged: nothing remains on the disk to be recorded.
    EXPECT_EQ(recorded(missing), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Remove file: File ") + missing + QStringLiteral(" doesn't exist")));
    EXPECT_TRUE(log.contains(QStringLiteral("Deleting files time: ")));

    // Queued on the process-wide pool, the caller waits for nothing.
    const QString later = study + QStringLiteral("/MR.4");
    ASSERT_NO_FATAL_FAILURE(write(later));
    DeleteFilesThread::start({later});
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(later); }));
}

TEST_P(DeleteFilesThreadTest, EmptiedFolderGoesWithItsEmptyParentsButNeverARootOrAbove)
{
    const QString transfer = temporary + QStringLiteral("/transfer/session");
    ASSERT_NO_FATAL_FAILURE(write(transfer + QStringLiteral("/a.dcm")));
    DeleteFilesThread({transfer + QStringLiteral("/a.dcm")}, transfer).run();
    EXPECT_TRUE(QDir(temporary).exists());
    // Both session and transfer are gone, while the temporary folder itself stays, though empty.
    EXPECT_EQ(entriesUnder(temporary), QStringList());

    const QString study = root + QStringLiteral("/2024/01/05/D/P1/1.2.3");
    // Keeps 2024/01 from becoming empty: the climb from 1.2.3 removes P1, D and 05 on its way and
    // stops there.
    const QString neighbour = root + QStringLiteral("/2024/01/06");
    ASSERT_NO_FATAL_FAILURE(write(study + QStringLiteral("/CT.1")));
    ASSERT_TRUE(QDir().mkpath(neighbour));
    DeleteFilesThread({study + QStringLiteral("/CT.1")}, study).run();
    EXPECT_EQ(entriesUnder(root),
              (QStringList{root + QStringLiteral("/2024"), root + QStringLiteral("/2024/01"), neighbour}));

    // The climb ends below the storage root, which stays even when empty.
    DeleteFilesThread({}, neighbour).run();
    EXPECT_EQ(entriesUnder(root), QStringList());
    EXPECT_TRUE(QDir(root).exists());
    EXPECT_TRUE(QDir(dir.path()).exists());
}

TEST_P(DeleteFilesThreadTest, FolderThatStillHoldsSomethingIsReported)
{
    const QString study = root + QStringLiteral("/2024/01/05/D/P1/1.2.3");
    ASSERT_NO_FATAL_FAILURE(write(study + QStringLiteral("/CT.1")));
    ASSERT_NO_FATAL_FAILURE(write(study + QStringLiteral("/CT.2")));
    // CT.2 isn't in the list, so the folder can't go, and the log has to name it.
    DeleteFilesThread({study + QStringLiteral("/CT.1")}, study).run();
    EXPECT_TRUE(QFile::exists(study + QStringLiteral("/CT.2")));
    EXPECT_TRUE(log.contains(QStringLiteral("Not all files or directory was removed from ") + study));

    const QString timing = QStringLiteral("Deleting files time: ");
    // The log already holds the lines of the first run, so the next one is judged by what it adds.
    const int linesBefore = log.lines().size();
    const int timingsBefore = log.count(timing);
    // With no files and no folder, the run writes its timing line and nothing else.
    DeleteFilesThread({}, QString()).run();
    ASSERT_TRUE(waitUntil([&] { return log.count(timing) == timingsBefore + 1; }));
    const QStringList written = log.lines().mid(linesBefore);
    EXPECT_EQ(written.size(), 1) << written.join('\n').toStdString();
}

INSTANTIATE_FOR_BOTH_DIALECTS(DeleteFilesThreadTest);
