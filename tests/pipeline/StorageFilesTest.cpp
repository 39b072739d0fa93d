/*
 * Checks how a received file moves into a storage and back out, and what stays on disk when the
 * move fails. The plain fixture keeps both places under one temporary folder; FullStorageTest puts
 * the storage on another volume, where a move is a copy that can run out of room half way. Tests
 * call moveIntoStorage, which reports through `backup` where a replaced file was set aside, and
 * hand that same value to moveBack to undo the move. Folders are cleared by a separate call to
 * removeEmptyFolders, after the move.
 */
#include "core/KnownFolders.h"
#include "pipeline/StorageFiles.h"
#include "support/SmallVolume.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/resource.h>

namespace {

constexpr qint64 mebibyte = 1 << 20;

// The assertion ends this helper alone when the file cannot be opened; the calling test goes on
// and is marked as failed.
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
    // The marker keeps a file that is not there apart from an empty one, which reads as an empty
    // array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class StorageFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        writeFile(received, "new");
    }

    QStringList storedFolderEntries() const { return QDir(QFileInfo(stored).absolutePath()).entryList(QDir::Files); }

    // Declared before the two paths, whose initialisers use it.
    QTemporaryDir dir;
    KnownFolders folders;
    const QString received = dir.filePath(QStringLiteral("tmp/{received}"));
    const QString stored = dir.filePath(QStringLiteral("store/2024/03/15/A/ab12/1.2.3/CT.1.2.3.4"));
};

// While it lives, the process writes no file beyond `bytes`: a full storage that needs no
// privilege. Such writes fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // Lowers the soft limit and keeps the hard one, since a process without privilege could not
    // raise a lowered hard limit again.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Ignored before the limit is set, so no write can meet the limit while the signal would
        // still end the process.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // Undone in reverse order: the limit is lifted first, and only then may the signal act
        // again.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another limit is
    // in force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = SIG_DFL;
};

// Storages on another volume than the temporary folder, so that a move into them is a copy.
class FullStorageTest : public StorageFilesTest {
protected:
    // Makes `storage` a folder on another volume than the test's temporary folder; false when there
    // is no such volume.
    bool makeStorageOnAnotherVolume()
    {
        const QString candidates[] = {QStringLiteral("/dev/shm"), QDir::currentPath(), QDir::homePath()};
        for (const QString& candidate : candidates) {
            const QStorageInfo volume(candidate);
            // Volumes are told apart by their mount root; a candidate under the same root as the
            // temporary folder would turn the move into a rename.
            if (volume.isValid() && !volume.isReadOnly() && volume.rootPath() != QStorageInfo(dir.path()).rootPath()) {
                storage = std::make_unique<QTemporaryDir>(candidate + QStringLiteral("/marvessa-storage-XXXXXX"));
                // The first suitable volume decides: when no folder can be made on it, the later
                // candidates are not tried.
                return storage->isValid();
            }
        }
        return false;
    }

    // Moves a file of `bytes` into the storage (with the file size limited to `limit` when it is
    // set) and takes the folders back out as the save command does: the move fails, the received
    // file is whole, and the storage holds what it held before.
    void expectRefusedWithoutTraces(const QString& storageRoot, qint64 bytes, std::optional<rlim_t> limit = {})
    {
        // Lists folders as well as files, so a folder left behind by the failed move shows in the
        // comparison below.
        const QStringList before = entriesUnder(storageRoot);
        QByteArray content(int(bytes), '\0');
        // The pattern repeats every 251 bytes, which fits no power-of-two block: byte 256 holds 5,
        // not 0, so a block that is shifted or written twice is noticed.
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i % 251);
        writeFile(received, content);
        const QString target = storageRoot + QStringLiteral("/2024/03/15/A/ab12/1.2.3/CT.1.2.3.4");
        QString backup;
        StorageFiles::MoveResult result = StorageFiles::MoveResult::Moved;
        {
            // The limit covers the move alone; the received file, which may be larger than the
            // limit, is written before it.
            std::optional<FileSizeLimit> full;
            if (limit)
                full.emplace(*limit);
            result = StorageFiles::moveIntoStorage(folders, received, target, backup);
        }
        StorageFiles::removeEmptyFolders(folders, storageRoot, target);
        EXPECT_EQ(result, StorageFiles::MoveResult::MoveFailed) << bytes;
        EXPECT_EQ(readFile(received), content) << bytes;
        EXPECT_EQ(entriesUnder(storageRoot), before) << bytes;
    }

    std::unique_ptr<QTemporaryDir> storage;
};

}  // namespace

TEST_F(StorageFilesTest, NewFileMovesInAndBackOut)
{
    // Starts with a stale value to show that a move that replaces nothing clears it.
    QString backup = QStringLiteral("stale");
    ASSERT_EQ(StorageFiles::moveIntoStorage(folders, received, stored, backup), StorageFiles::MoveResult::Moved);
    EXPECT_TRUE(backup.isEmpty());
    EXPECT_EQ(readFile(stored), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(received));

    // With an empty backup there is no earlier file to restore, so the stored path ends up free.
    StorageFiles::moveBack(received, stored, backup);
    EXPECT_EQ(readFile(received), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(stored));
}

TEST_F(StorageFilesTest, ReplacedFileIsSetAsideAndRestored)
{
    writeFile(stored, "old");
    QString backup;
    ASSERT_EQ(StorageFiles::moveIntoStorage(folders, received, stored, backup), StorageFiles::MoveResult::Moved);
    EXPECT_EQ(readFile(stored), QByteArray("new"));
    EXPECT_EQ(readFile(backup), QByteArray("old"));
    // The replaced file waits in the same folder, and so on the same volume as the place it may
    // have to return to.
    EXPECT_EQ(QFileInfo(backup).absolutePath(), QFileInfo(stored).absolutePath());

    StorageFiles::moveBack(received, stored, backup);
    EXPECT_EQ(readFile(stored), QByteArray("old"));
    EXPECT_EQ(readFile(received), QByteArray("new"));
    // The one entry left is the restored file; no set-aside copy remains beside it.
    EXPECT_EQ(storedFolderEntries(), QStringList{QStringLiteral("CT.1.2.3.4")});
}

TEST_F(StorageFilesTest, FailedMoveKeepsBothFiles)
{
    writeFile(stored, "old");
    QString backup;
    const QString missing = dir.filePath(QStringLiteral("tmp/{gone}"));
    EXPECT_EQ(StorageFiles::moveIntoStorage(folders, missing, stored, backup), StorageFiles::MoveResult::MoveFailed);
    // The backup is empty and the old file is in its place, so the caller has nothing to put back
    // after a failed move.
    EXPECT_TRUE(backup.isEmpty());
    EXPECT_EQ(readFile(stored), QByteArray("old"));
    EXPECT_EQ(storedFolderEntries(), QStringList{QStringLiteral("CT.1.2.3.4")});
}

// Kept: a file already at the stored path stays as it is, on the storage's own volume and across
// volumes alike, and the received file stays where it was; a free place takes the file.
void expectKeepingMoves(KnownFolders& folders, const QString& received, const QString& target)
{
    QString backup = QStringLiteral("stale");
    writeFile(target, "old");
    EXPECT_EQ(StorageFiles::moveIntoStorage(folders, received, target, backup, StorageFiles::Existing::Keep),
              StorageFiles::MoveResult::Occupied);
    EXPECT_TRUE(backup.isEmpty());
    EXPECT_EQ(readFile(target), QByteArray("old"));
    EXPECT_EQ(readFile(received), QByteArray("new"));

    ASSERT_TRUE(QFile::remove(target));
    EXPECT_EQ(StorageFiles::moveIntoStorage(folders, received, target, backup, StorageFiles::Existing::Keep),
              StorageFiles::MoveResult::Moved);
    EXPECT_EQ(readFile(target), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(received));
}

TEST_F(StorageFilesTest, KeepingMoveLeavesAnOccupiedPlaceAlone)
{
    expectKeepingMoves(folders, received, stored);
}

TEST_F(StorageFilesTest, FolderThatCannotBeMadeIsReported)
{
    // A plain file stands where the target's parent folder would have to be, so that folder cannot
    // be created.
    writeFile(dir.filePath(QStringLiteral("blocked")), "a file where a folder should be");
    QString backup;
    EXPECT_EQ(StorageFiles::moveIntoStorage(folders, received, dir.filePath(QStringLiteral("blocked/CT.1.2")), backup),
              StorageFiles::MoveResult::FolderFailed);
    EXPECT_EQ(readFile(received), QByteArray("new"));
}

TEST_F(StorageFilesTest, EmptyFoldersGoUpToTheStorageRootOnly)
{
    const QString root = dir.filePath(QStringLiteral("store"));
    const QString otherStudy = root + QStringLiteral("/2024/03/15/A/ab12/1.2.9");
    ASSERT_TRUE(QDir().mkpath(otherStudy));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(stored).absolutePath()));

    // The removal starts at the study folder 1.2.3, which is empty, and stops at ab12, because
    // that one still holds 1.2.9.
    StorageFiles::removeEmptyFolders(folders, root, stored);
    QStringList kept;
    for (const char* folder : {"/2024", "/2024/03", "/2024/03/15", "/2024/03/15/A", "/2024/03/15/A/ab12"})
        kept << root + QLatin1String(folder);
    EXPECT_EQ(entriesUnder(root), kept << otherStudy);

    // Without a study date the stored path has empty segments. The root itself stays.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/1.2.8")));
    StorageFiles::removeEmptyFolders(folders, root, root + QStringLiteral("///1.2.8/CT.5"));
    // With its last study gone, the whole dated branch empties up to the root.
    StorageFiles::removeEmptyFolders(folders, root, otherStudy + QStringLiteral("/CT.5"));
    EXPECT_TRUE(QDir(root).exists());
    EXPECT_TRUE(entriesUnder(root).isEmpty());
}

TEST_F(FullStorageTest, CopyToAFullVolumeLeavesNeitherFileNorFolder)
{
    SmallVolume volume(mebibyte);
    if (!volume.mounted())
        GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
    // A partial copy, then an empty file on a volume without any room.
    expectRefusedWithoutTraces(volume.path(), 2 * mebibyte);
    ASSERT_TRUE(volume.fill());
    expectRefusedWithoutTraces(volume.path(), 1024);
}

TEST_F(FullStorageTest, CopyBeyondTheFileSizeLimitLeavesNeitherFileNorFolder)
{
    if (!makeStorageOnAnotherVolume())
        GTEST_SKIP() << "no second volume to copy to";
    // A limit of 1 MiB stops the 2 MiB copy half way; a limit of 0 lets the file be created but
    // refuses its first byte.
    expectRefusedWithoutTraces(storage->path(), 2 * mebibyte, rlim_t(mebibyte));
    expectRefusedWithoutTraces(storage->path(), 1024, rlim_t(0));
}

TEST_F(FullStorageTest, CopyToAnotherVolumeWithRoomMovesTheFileWhole)
{
    if (!makeStorageOnAnotherVolume())
        GTEST_SKIP() << "no second volume to copy to";
    // The odd size is no multiple of a power-of-two block, so the copy has to deal with a short
    // last block.
    const QByteArray content(3 * mebibyte + 5, 'c');
    writeFile(received, content);
    const QString target = storage->filePath(QStringLiteral("2024/03/15/A/ab12/1.2.3/CT.1.2.3.4"));
    QString backup;
    ASSERT_EQ(StorageFiles::moveIntoStorage(folders, received, target, backup), StorageFiles::MoveResult::Moved);
    EXPECT_EQ(readFile(target), content);
    EXPECT_FALSE(QFile::exists(received));

    // The way back crosses the volumes too and has to bring the content back whole.
    StorageFiles::moveBack(received, target, backup);
    EXPECT_EQ(readFile(received), content);
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(FullStorageTest, KeepingMoveToAnotherVolumeLeavesAnOccupiedPlaceAlone)
{
    if (!makeStorageOnAnotherVolume())
        GTEST_SKIP() << "no second volume to copy to";
    expectKeepingMoves(folders, received, storage->filePath(QStringLiteral("2024/03/15/A/ab12/1.2.3/CT.1.2.3.4")));
}
