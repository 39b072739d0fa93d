/*
 * Builds a small folder tree with a link in it and checks which clash, if any, is reported for a
 * table of temporary folders. Each case gives a path below the root and the exact message
 * expected, a null string standing for no clash.
 */
#include "settings/TemporaryFolderConflict.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// How a temporary folder stands to the storages and the log folder, links resolved; the first
// clash is named.
TEST(TemporaryFolderConflictTest, NamesTheStorageOrLogFolderTheTemporaryFolderIsHoldsOrLiesIn)
{
    QTemporaryDir root;
    const auto path = [&root](const char* name) { return root.filePath(QString::fromLatin1(name)); };
    ASSERT_TRUE(QDir().mkpath(path("data/storage")));
    ASSERT_TRUE(QDir().mkpath(path("logs")));
    ASSERT_TRUE(QFile::link(path("data/storage"), path("storage-link")));
    const QString storage = path("data/storage");
    // Paths that don't exist yet still have to resolve through the link above them, and
    // "data/storage-2" merely shares its first letters with the storage, so a plain prefix
    // comparison would fail here.
    const struct {
        const char* temporary;
        QString expected;
    } cases[] = {
        {"data/storage", QStringLiteral("is the storage ") + storage},
        {"storage-link", QStringLiteral("is the storage ") + storage},
        {"data", QStringLiteral("holds the storage ") + storage},
        {"data/storage/tmp", QStringLiteral("lies inside the storage ") + storage},
        {"storage-link/not-yet-made", QStringLiteral("lies inside the storage ") + storage},
        {"logs/tmp", QStringLiteral("lies inside the log folder ") + path("logs")},
        {"", QStringLiteral("holds the storage ") + storage},
        {"tmp", QString()},
        {"data/storage-2", QString()},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.temporary);
        EXPECT_EQ(TemporaryFolderConflict::among(path(each.temporary), {QString(), storage}, path("logs")),
                  each.expected);
    }
}
