/*
 * Checks that a retrieved UID is counted per entry: after two adds the first release keeps the
 * file set for it and the second deletes it.
 */
#include "pipeline/RegionalArchiveRetrievedObjects.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(RegionalArchiveRetrievedObjects, FileGoesWithTheLastEntryOfItsUid)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relayed"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    RegionalArchiveRetrievedObjects retrieved;
    RegionalArchiveRetrievedObjects* registry = &retrieved;
    const QString uid = QStringLiteral("1.2.826.0.1.3680043.2.1143.77");
    // Releasing an unknown UID is no error.
    EXPECT_TRUE(registry->release(uid));  // never registered
    registry->add(uid);
    registry->add(uid);
    EXPECT_TRUE(registry->contains(uid));
    registry->setPath(uid, path);
    EXPECT_EQ(registry->path(uid), path);

    // One entry is left, so the file has to survive this release.
    EXPECT_TRUE(registry->release(uid));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(registry->release(uid));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(registry->contains(uid));
}
