/*
 * Packs files from one temporary folder into an archive in another and checks what comes out.
 * Names, order and content are read back through minizip, while the system's unzip program judges
 * the archive as a whole. The fixture gives each test fresh folders and a log capture, so failures
 * are checked by the return value, the absence of an archive and the logged line. Files must be
 * written before the archive is created from them.
 */
#include "core/ZipArchiveWriter.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <minizip/unzip.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<QString, QByteArray>>;

// unique_ptr calls this only for a handle that is not null, so a failed open is never closed.
struct UnzipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};

// The entries of an archive, name and content, in archive order; read with minizip's reader.
Entries readEntries(const QString& archive)
{
    Entries entries;
    std::unique_ptr<void, UnzipCloser> zip(unzOpen64(QFile::encodeName(archive).constData()));
    EXPECT_TRUE(zip);
    if (!zip)
        return entries;
    // Any result but UNZ_OK ends the walk, an error as well as the end of the list; an error then
    // shows as missing entries in the caller's comparison.
    for (int more = unzGoToFirstFile(zip.get()); more == UNZ_OK; more = unzGoToNextFile(zip.get())) {
        char name[512] = {};
        unz_file_info64 info{};
        EXPECT_EQ(unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof(name), nullptr, 0, nullptr, 0), UNZ_OK);
        EXPECT_EQ(unzOpenCurrentFile(zip.get()), UNZ_OK);
        // The buffer has the size the archive states, so one read must return exactly that many
        // bytes; for an empty entry both are 0.
        QByteArray content(int(info.uncompressed_size), Qt::Uninitialized);
        EXPECT_EQ(unzReadCurrentFile(zip.get(), content.data(), unsigned(content.size())), content.size());
        // minizip compares the CRC only when the entry was read to its end, so the full read has
        // to come first.
        EXPECT_EQ(unzCloseCurrentFile(zip.get()), UNZ_OK);  // checks the CRC
        entries.emplace_back(QString::fromLocal8Bit(name), content);
    }
    return entries;
}

// What the system's unzip says of the archive's integrity.
int unzipTest(const QString& archive)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive});
    // -1 stands for a program that did not start or finish within 30 s, and matches neither exit
    // code the tests expect.
    return unzip.waitForFinished(30000) ? unzip.exitCode() : -1;
}

class ZipArchiveWriterTest : public testing::Test {
protected:
    void write(const QString& name, const QByteArray& content) const
    {
        // QFile creates no folders, so a name such as sub/b.dcm needs its parent made first.
        QDir(folder.path()).mkpath(QFileInfo(folder.filePath(name)).path());
        QFile file(folder.filePath(name));
        // A failed ASSERT leaves only this function; callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QString archive() const { return output.filePath(QStringLiteral("out.zip")); }

    QTemporaryDir folder;
    QTemporaryDir output;
    LogCapture log;
};

}  // namespace

TEST_F(ZipArchiveWriterTest, EachFileBecomesOneFlatEntryInListOrder)
{
    QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);  // more than one piece
    // The low byte of i * 31 repeats every 256 bytes; mixing in i >> 9 makes neighbouring 512-byte
    // blocks differ.
    for (int i = 0; i < large.size(); ++i)
        large[i] = char((i * 31) ^ (i >> 9));
    ASSERT_NO_FATAL_FAILURE(write(QStringLiteral("b.dcm"), "second"));
    ASSERT_NO_FATAL_FAILURE(write(QStringLiteral("a.dcm"), large));
    ASSERT_NO_FATAL_FAILURE(write(QStringLiteral("empty.dcm"), QByteArray()));
    ASSERT_NO_FATAL_FAILURE(write(QStringLiteral("sub/b.dcm"), "nested"));
    QFile old(archive());  // replaced
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an old file in the way");
    old.close();

    // The folder without its closing separator, and a name with a sub-path.
    ASSERT_TRUE(ZipArchiveWriter::createArchive(
        archive(),
        {QStringLiteral("b.dcm"), QStringLiteral("a.dcm"), QStringLiteral("empty.dcm"), QStringLiteral("sub/b.dcm")},
        folder.path()));
    // sub/b.dcm loses its folder, so two entries are called b.dcm; a list of pairs keeps both, and
    // their order.
    const Entries expected{{QStringLiteral("b.dcm"), "second"},
                           {QStringLiteral("a.dcm"), large},
                           {QStringLiteral("empty.dcm"), QByteArray()},
                           {QStringLiteral("b.dcm"), "nested"}};
    EXPECT_EQ(readEntries(archive()), expected);
    EXPECT_EQ(unzipTest(archive()), 0);
}

TEST_F(ZipArchiveWriterTest, FullPathsWithAnEmptyFolderAndAnEmptyList)
{
    ASSERT_NO_FATAL_FAILURE(write(QStringLiteral("one.dcm"), "1"));
    ASSERT_TRUE(ZipArchiveWriter::createArchive(archive(), {folder.filePath(QStringLiteral("one.dcm"))}, QString()));
    EXPECT_EQ(readEntries(archive()), (Entries{{QStringLiteral("one.dcm"), "1"}}));

    ASSERT_TRUE(ZipArchiveWriter::createArchive(archive(), {}, QString()));
    // Only the end record: minizip's reader refuses an archive whose directory starts at offset 0.
    EXPECT_EQ(QFileInfo(archive()).size(), 22);
    EXPECT_EQ(unzipTest(archive()), 1);  // unzip's "zipfile is empty", not a damaged archive
}

TEST_F(ZipArchiveWriterTest, AFileThatCanNotBeReadFailsTheArchiveAndLeavesNothing)
{
    ASSERT_NO_FATAL_FAILURE(write(QStringLiteral("one.dcm"), "1"));
    ASSERT_NO_FATAL_FAILURE(write(QStringLiteral("two.dcm"), "2"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder.dcm")));
    // The unreadable name comes third, behind two readable files, so the check that no archive
    // remains covers one whose earlier entries were fine.
    const struct {
        const char* third;
        const char* logged;
    } cases[] = {{"missing.dcm", "Cannot open file "}, {"folder.dcm", "folder.dcm"}};
    for (const auto& row : cases) {
        EXPECT_FALSE(ZipArchiveWriter::createArchive(
            archive(), {QStringLiteral("one.dcm"), QStringLiteral("two.dcm"), QString::fromLatin1(row.third)},
            folder.path()))
            << row.third;
        EXPECT_FALSE(QFile::exists(archive())) << row.third;
        EXPECT_TRUE(log.waitFor(QString::fromLatin1(row.logged))) << row.third;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot open file ") + folder.filePath(QStringLiteral("missing.dcm"))));
    // With an empty list no input can fail, so the refusal comes from the archive's own missing
    // folder.
    EXPECT_FALSE(ZipArchiveWriter::createArchive(output.filePath(QStringLiteral("no/such/folder.zip")), {}, QString()));
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot create archive file ")));
}
