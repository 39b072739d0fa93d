#include "pipeline/StorageFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class StorageFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        writeFile(received, "new");
    }

    QStringList storedFolderEntries() const
    {
        return QDir(QFileInfo(stored).absolutePath()).entryList(QDir::Files);
    }

    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("tmp/{received}"));
    const QString stored = dir.filePath(QStringLiteral("store/2024/03/15/A/ab12/1.2.3/CT.1.2.3.4"));
};

}  // namespace

TEST_F(StorageFilesTest, NewFileMovesInAndBackOut)
{
    QString backup = QStringLiteral("stale");
    ASSERT_EQ(StorageFiles::moveIntoStorage(received, stored, backup), StorageFiles::MoveResult::Moved);
    EXPECT_TRUE(backup.isEmpty());
    EXPECT_EQ(readFile(stored), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(received));

    StorageFiles::moveBack(received, stored, backup);
    EXPECT_EQ(readFile(received), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(stored));
}

TEST_F(StorageFilesTest, ReplacedFileIsSetAsideAndRestored)
{
    writeFile(stored, "old");
    QString backup;
    ASSERT_EQ(StorageFiles::moveIntoStorage(received, stored, backup), StorageFiles::MoveResult::Moved);
    EXPECT_EQ(readFile(stored), QByteArray("new"));
    EXPECT_EQ(readFile(backup), QByteArray("old"));
    EXPECT_EQ(QFileInfo(backup).absolutePath(), QFileInfo(stored).absolutePath());

    StorageFiles::moveBack(received, stored, backup);
    EXPECT_EQ(readFile(stored), QByteArray("old"));
    EXPECT_EQ(readFile(received), QByteArray("new"));
    EXPECT_EQ(storedFolderEntries(), QStringList{QStringLiteral("CT.1.2.3.4")});
}

TEST_F(StorageFilesTest, FailedMoveKeepsBothFiles)
{
    writeFile(stored, "old");
    QString backup;
    const QString missing = dir.filePath(QStringLiteral("tmp/{gone}"));
    EXPECT_EQ(StorageFiles::moveIntoStorage(missing, stored, backup), StorageFiles::MoveResult::MoveFailed);
    EXPECT_TRUE(backup.isEmpty());
    EXPECT_EQ(readFile(stored), QByteArray("old"));
    EXPECT_EQ(storedFolderEntries(), QStringList{QStringLiteral("CT.1.2.3.4")});
}

TEST_F(StorageFilesTest, FolderThatCannotBeMadeIsReported)
{
    writeFile(dir.filePath(QStringLiteral("blocked")), "a file where a folder should be");
    QString backup;
    EXPECT_EQ(StorageFiles::moveIntoStorage(received, dir.filePath(QStringLiteral("blocked/CT.1.2")), backup),
              StorageFiles::MoveResult::FolderFailed);
    EXPECT_EQ(readFile(received), QByteArray("new"));
}
