#include "dicom/records/StorageDevice.h"

#include <gtest/gtest.h>

TEST(StorageDevice, PathsAreNormalisedWhenSet)
{
    const std::pair<const char*, const char*> cases[] = {
        {"D:/dicom/storage", "D:\\dicom\\storage"},
        {"\\\\nas/archive", "\\\\nas\\archive\\"},
        {"\\\\nas\\archive\\", "\\\\nas\\archive\\"},
        {"/var/dicom\\new", "/var/dicom/new"},
        {"relative\\path", "relative/path"},
        {"//host/share", "//host/share"},
        {"", ""},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(normalizeStoragePath(QString::fromLatin1(given)), QString::fromLatin1(expected)) << given;
        StorageDevice device(3, QString::fromLatin1(given));
        EXPECT_EQ(device.storagePath(), QString::fromLatin1(expected)) << given;
        device.setStoragePath(QString::fromLatin1(given));
        EXPECT_EQ(device.storagePath(), QString::fromLatin1(expected)) << given;
    }
    const StorageDevice fresh;
    EXPECT_EQ(fresh.id, -1);
    EXPECT_FALSE(fresh.enabled);
    EXPECT_EQ(fresh.freeSpace, 0);
}
