#include "app/TemporaryFolder.h"

#include "support/MountPoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString mark = QString::fromLatin1(TemporaryFolder::markName);

void writeFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

// The work folder is made and marked inside the configured folder; what an earlier run left in it
// goes, subfolders with what they hold (a receiver session's files cut by a kill, say), links
// without their targets, the kept entries with what they hold stay; what lies beside the work
// folder is never touched.
TEST(TemporaryFolderTest, EmptiesTheMarkedWorkFolderAloneWithoutFollowingLinks)
{
    QTemporaryDir root;
    const QString configured = root.filePath(QStringLiteral("parent/tmp"));
    const QString work = configured + QStringLiteral("/work");
    const QString outside = root.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(TemporaryFolder::claim(work));
    EXPECT_EQ(entriesOf(work), QStringList{mark});
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/empty")));
    writeFile(configured + QStringLiteral("/earlier-version.dcm"));
    writeFile(configured + QStringLiteral("/Documents/letter.txt"));
    writeFile(work + QStringLiteral("/received.dcm"));
    writeFile(work + QStringLiteral("/.hidden"));
    writeFile(work + QStringLiteral("/Receiver/17/whole.dcm"));
    writeFile(work + QStringLiteral("/Receiver/17/deeper/half.dcm"));
    writeFile(work + QStringLiteral("/in-flight/note"));
    writeFile(outside + QStringLiteral("/target.dcm"));
    writeFile(outside + QStringLiteral("/inner/target.dcm"));
    ASSERT_TRUE(QFile::link(outside, work + QStringLiteral("/link-to-folder")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/inner"), work + QStringLiteral("/Receiver/17/link")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/target.dcm"), work + QStringLiteral("/link-to-file")));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("gone")), work + QStringLiteral("/dangling")));

    ASSERT_TRUE(TemporaryFolder::claim(work));
    TemporaryFolder::empty(work, {QStringLiteral("in-flight")});

    EXPECT_EQ(entriesOf(work), (QStringList{mark, QStringLiteral("in-flight")}));
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/in-flight/note")));
    EXPECT_EQ(
        entriesOf(configured),
        (QStringList{QStringLiteral("Documents"), QStringLiteral("earlier-version.dcm"), QStringLiteral("work")}));
    EXPECT_TRUE(QFileInfo::exists(configured + QStringLiteral("/Documents/letter.txt")));
    EXPECT_EQ(entriesOf(outside), (QStringList{QStringLiteral("inner"), QStringLiteral("target.dcm")}));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/inner/target.dcm")));

    // A kept folder goes once empty; the mark stays.
    ASSERT_TRUE(QFile::remove(work + QStringLiteral("/in-flight/note")));
    TemporaryFolder::empty(work, {QStringLiteral("in-flight")});
    EXPECT_EQ(entriesOf(work), QStringList{mark});
}

// A folder of the work folder's name that the server did not mark, or a link in its place, is not
// the server's: nothing in it or behind it goes. An empty unmarked folder is taken and marked.
TEST(TemporaryFolderTest, WhatIsNotMarkedAsTheServersIsNeverEmptied)
{
    QTemporaryDir root;
    const QString userFolder = root.filePath(QStringLiteral("a/work"));
    writeFile(userFolder + QStringLiteral("/projects/plan.txt"));
    EXPECT_FALSE(TemporaryFolder::claim(userFolder));
    TemporaryFolder::empty(userFolder);
    EXPECT_EQ(entriesOf(userFolder), QStringList{QStringLiteral("projects")});
    EXPECT_TRUE(QFileInfo::exists(userFolder + QStringLiteral("/projects/plan.txt")));

    const QString linked = root.filePath(QStringLiteral("b/work"));
    const QString target = root.filePath(QStringLiteral("storage"));
    writeFile(target + QStringLiteral("/2024/stored.dcm"));
    writeFile(target + QLatin1Char('/') + mark);
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("b"))));
    ASSERT_TRUE(QFile::link(target, linked));
    EXPECT_FALSE(TemporaryFolder::claim(linked));
    TemporaryFolder::empty(linked);
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/2024/stored.dcm")));

    const QString emptyFolder = root.filePath(QStringLiteral("c/work"));
    ASSERT_TRUE(QDir().mkpath(emptyFolder));
    EXPECT_TRUE(TemporaryFolder::claim(emptyFolder));
    EXPECT_EQ(entriesOf(emptyFolder), QStringList{mark});
}

// A bind mount of the same file system and a tmpfs mounted inside the work folder are left whole,
// whether mounts are told by their mount id or by the mount table (a blank in the mount point's
// name is written escaped there).
TEST(TemporaryFolderTest, MountsInsideTheWorkFolderAreLeftWhole)
{
    for (const TemporaryFolder::MountSource source :
         {TemporaryFolder::MountSource::MountId, TemporaryFolder::MountSource::MountTable}) {
        SCOPED_TRACE(source == TemporaryFolder::MountSource::MountId ? "mount id" : "mount table");
        QTemporaryDir root;
        const QString work = root.filePath(QStringLiteral("tmp/work"));
        const QString real = root.filePath(QStringLiteral("real"));
        ASSERT_TRUE(TemporaryFolder::claim(work));
        writeFile(real + QStringLiteral("/kept.dcm"));
        writeFile(real + QStringLiteral("/sub/kept.dcm"));
        ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/bound here")));
        ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/deep/memory")));
        const MountPoint bound(work + QStringLiteral("/bound here"), {QStringLiteral("--bind"), real});
        if (!bound.mounted())
            GTEST_SKIP() << "mount is not permitted here: " << bound.refusal().toStdString();
        const MountPoint memory(work + QStringLiteral("/deep/memory"),
                                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs")});
        ASSERT_TRUE(memory.mounted()) << memory.refusal().toStdString();
        writeFile(work + QStringLiteral("/deep/memory/held.dcm"));
        writeFile(work + QStringLiteral("/deep/left.dcm"));
        writeFile(work + QStringLiteral("/left.dcm"));

        TemporaryFolder::empty(work, {}, source);

        EXPECT_TRUE(QFileInfo::exists(real + QStringLiteral("/kept.dcm")));
        EXPECT_TRUE(QFileInfo::exists(real + QStringLiteral("/sub/kept.dcm")));
        EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/deep/memory/held.dcm")));
        EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/deep/left.dcm")));
        EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/left.dcm")));
    }
}
