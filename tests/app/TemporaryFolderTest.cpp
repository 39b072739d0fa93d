#include "app/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

// What an earlier run left goes, subfolders with what they hold (a receiver session's files cut by
// a kill, say); links go without their targets, and the kept entries stay with what they hold.
TEST(TemporaryFolderTest, PurgeEmptiesSubfoldersTooWithoutFollowingLinksOut)
{
    QTemporaryDir root;
    const QString temporary = root.filePath(QStringLiteral("parent/tmp"));
    const QString outside = root.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(temporary + QStringLiteral("/empty")));
    ASSERT_TRUE(QDir().mkpath(temporary + QStringLiteral("/Receiver/17/deeper")));
    ASSERT_TRUE(QDir().mkpath(temporary + QStringLiteral("/in-flight")));
    ASSERT_TRUE(QDir().mkpath(temporary + QStringLiteral("/nested/storage/1.2.3")));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/logs")));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/inner")));
    writeFile(temporary + QStringLiteral("/received.dcm"));
    writeFile(temporary + QStringLiteral("/.hidden"));
    writeFile(temporary + QStringLiteral("/Receiver/17/whole.dcm"));
    writeFile(temporary + QStringLiteral("/Receiver/17/deeper/half.dcm"));
    writeFile(temporary + QStringLiteral("/in-flight/note"));
    writeFile(temporary + QStringLiteral("/nested/storage/1.2.3/stored.dcm"));
    writeFile(temporary + QStringLiteral("/nested/spare.dcm"));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/logs"), temporary + QStringLiteral("/logs")));
    writeFile(outside + QStringLiteral("/target.dcm"));
    writeFile(outside + QStringLiteral("/inner/target.dcm"));
    ASSERT_TRUE(QFile::link(outside, temporary + QStringLiteral("/link-to-folder")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/inner"), temporary + QStringLiteral("/Receiver/17/link")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/target.dcm"), temporary + QStringLiteral("/link-to-file")));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("gone")), temporary + QStringLiteral("/dangling")));

    TemporaryFolder::purge(temporary, {QStringLiteral("in-flight")},
                           {temporary + QStringLiteral("/nested/storage"), temporary + QStringLiteral("/logs")});

    // A storage inside the folder stays whole, and so does a link the log folder is named by.
    EXPECT_EQ(entriesOf(temporary),
              (QStringList{QStringLiteral("in-flight"), QStringLiteral("logs"), QStringLiteral("nested")}));
    EXPECT_EQ(entriesOf(temporary + QStringLiteral("/nested")), QStringList{QStringLiteral("storage")});
    EXPECT_TRUE(QFileInfo::exists(temporary + QStringLiteral("/nested/storage/1.2.3/stored.dcm")));
    EXPECT_TRUE(QFileInfo(temporary + QStringLiteral("/logs")).isSymLink());
    ASSERT_TRUE(QDir(temporary + QStringLiteral("/nested")).removeRecursively());
    ASSERT_TRUE(QFile::remove(temporary + QStringLiteral("/logs")));
    EXPECT_TRUE(QFileInfo::exists(temporary + QStringLiteral("/in-flight/note")));
    EXPECT_EQ(entriesOf(outside),
              (QStringList{QStringLiteral("inner"), QStringLiteral("logs"), QStringLiteral("target.dcm")}));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/inner/target.dcm")));

    // A kept folder goes once empty.
    ASSERT_TRUE(QFile::remove(temporary + QStringLiteral("/in-flight/note")));
    TemporaryFolder::purge(temporary, {QStringLiteral("in-flight")});
    EXPECT_TRUE(entriesOf(temporary).isEmpty());
    EXPECT_TRUE(QFileInfo(temporary).isDir());
}

// A temporary folder named through a link is the folder the link names: emptied, the link kept.
TEST(TemporaryFolderTest, PurgeThroughALinkEmptiesTheFolderItNames)
{
    QTemporaryDir root;
    const QString real = root.filePath(QStringLiteral("real"));
    const QString named = root.filePath(QStringLiteral("named"));
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/Archiver/3")));
    writeFile(real + QStringLiteral("/Archiver/3/study.zip"));
    ASSERT_TRUE(QFile::link(real, named));

    TemporaryFolder::purge(named);

    EXPECT_TRUE(entriesOf(real).isEmpty());
    EXPECT_TRUE(QFileInfo(named).isSymLink());
}
