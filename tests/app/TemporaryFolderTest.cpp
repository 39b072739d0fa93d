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

}  // namespace

TEST(TemporaryFolderTest, PurgeEmptiesTheFolderWithoutDescendingOrClimbing)
{
    QTemporaryDir root;
    const QString temporary = root.filePath(QStringLiteral("parent/tmp"));
    const QString outside = root.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(temporary + QStringLiteral("/empty")));
    ASSERT_TRUE(QDir().mkpath(temporary + QStringLiteral("/busy")));
    ASSERT_TRUE(QDir().mkpath(outside));
    writeFile(temporary + QStringLiteral("/received.dcm"));
    writeFile(temporary + QStringLiteral("/.hidden"));
    writeFile(temporary + QStringLiteral("/busy/kept.dcm"));
    writeFile(outside + QStringLiteral("/target.dcm"));
    ASSERT_TRUE(QFile::link(outside, temporary + QStringLiteral("/link-to-folder")));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("gone")), temporary + QStringLiteral("/dangling")));

    TemporaryFolder::purge(temporary);

    EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("busy")});
    EXPECT_TRUE(QFileInfo::exists(temporary + QStringLiteral("/busy/kept.dcm")));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/target.dcm")));

    // An emptied folder and its empty parent stay.
    QFile::remove(temporary + QStringLiteral("/busy/kept.dcm"));
    TemporaryFolder::purge(temporary);
    EXPECT_TRUE(QDir(temporary).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFileInfo(temporary).isDir());
}
