/*
 * Checks the defaults of the service and logging settings, and how the service setters store
 * values and replace those out of range. Each case builds its own database and then reloads the
 * shared ServicesSettings instance, so nothing set by an earlier case remains. Some settings also
 * act beyond their getter: the decoded-pixel sizes are passed on to the process-wide PixelMemory,
 * and changes raise the restart flag in the attached server state.
 */
#include "core/PixelMemory.h"
#include "settings/LoggingSettings.h"
#include "settings/ServicesSettings.h"
#include "support/AttachedServerState.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

class ServicesSettingsTest : public testing::TestWithParam<SqlDialect> { };

TEST_P(ServicesSettingsTest, FreshDatabaseGivesTheDefaults)
{
    // Has to exist before loadSettings, which fills the shared instance from it.
    TestDatabase db(GetParam());
    ServicesSettings* services = ServicesSettings::instance();
    ASSERT_TRUE(services->loadSettings());
    // Counts the whole table after this one group has loaded, so a setting added to the group with
    // a stored default changes the number.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM SETTINGS")).toInt(), 31);
    EXPECT_FALSE(services->storeServiceUnsecureEnabled());
    EXPECT_EQ(services->storeServiceUnsecurePort(), 3000);
    EXPECT_EQ(services->aeTitle(), QStringLiteral("PACS_Marvessa"));
    EXPECT_FALSE(services->acceptUnknown());
    EXPECT_FALSE(services->cutAccessionAndStudyIdToStandard());
    EXPECT_EQ(services->mwlServiceUnsecurePort(), 3001u);
    EXPECT_EQ(services->upsServiceUnsecurePort(), 3002u);
    EXPECT_EQ(services->storeServiceSecurePort(), 3100);
    EXPECT_EQ(services->mwlServiceSecurePort(), 3101u);
    EXPECT_FALSE(services->wadoStudyWebServiceEnabled());
    EXPECT_EQ(services->wadoStudyWebServicePort(), 8010u);
    EXPECT_EQ(services->temporaryFolder(), QDir::tempPath() + QStringLiteral("/Marvessa DICOM Server (PACS)"));
    EXPECT_EQ(services->freeDiskSpaceLimit(), 2048);
    EXPECT_EQ(services->associationIdleTimeout(), 60);
    EXPECT_EQ(services->maxAssociations(), 300);
    EXPECT_EQ(services->maxAssociationsPerAddress(), 50);
    EXPECT_EQ(services->maxInMemoryDataSetSize(), 32768);
    EXPECT_EQ(services->maxParsedObjectSize(), 524288);
    EXPECT_EQ(services->maxDecodedFrameSize(), 262144);
    EXPECT_EQ(services->maxDecodedPixelsSize(), 2097152);
    // The settings count KiB and PixelMemory counts bytes: 262144 KiB / 1024 = 256 MiB, which is
    // 256 << 20 bytes, and 2097152 KiB is 2048 MiB.
    EXPECT_EQ(PixelMemory::process().frameBytes(), 256ull << 20);
    EXPECT_EQ(PixelMemory::process().totalBytes(), 2048ull << 20);
    EXPECT_EQ(services->hl7ConnectionIdleTimeout(), 300);
    EXPECT_EQ(services->hl7MaxConnectionsPerHost(), 10);
    EXPECT_EQ(services->hl7FrameTimeout(), 30);
    EXPECT_EQ(services->commitmentReportRetryPeriod(), 60);
    EXPECT_EQ(services->hl7MaxClockSkew(), 300);

    LoggingSettings* logging = LoggingSettings::instance();
    ASSERT_TRUE(logging->loadSettings());
    EXPECT_EQ(logging->logLevel(), QStringLiteral("INFO"));
    EXPECT_EQ(logging->maxFileSize(), 100);
    EXPECT_EQ(logging->maxFileCount(), 20);
    // Put together at run time because the data location depends on the platform and the user.
    EXPECT_EQ(logging->dirPath(),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                  + QStringLiteral("/marvessa-dicom-server/logs"));
}

TEST_P(ServicesSettingsTest, SettersStoreTextAndAskForARestart)
{
    TestDatabase db(GetParam());
    // In place before the first setter runs, since the restart request is read from its state at
    // the end.
    AttachedServerState published;
    ServicesSettings* services = ServicesSettings::instance();
    ASSERT_TRUE(services->loadSettings());
    ASSERT_TRUE(services->setStoreServiceUnsecurePort(3000));
    // Read from the table rather than through the getter, to show that a number is stored as its
    // decimal text.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = 'dicom/store_service/unsecure/port'"))
                  .toString(),
              QStringLiteral("3000"));
    ASSERT_TRUE(services->setStoreServiceUnsecureEnabled(true));
    ASSERT_TRUE(services->setAeTitle(QStringLiteral("ARCHIVE1")));
    ASSERT_TRUE(services->setFreeDiskSpaceLimit(0));
    EXPECT_TRUE(services->storeServiceUnsecureEnabled());
    EXPECT_EQ(services->aeTitle(), QStringLiteral("ARCHIVE1"));
    // The 0 itself is accepted by the setter; effectiveFreeDiskSpaceLimit() is what replaces it
    // with the default of 2048.
    EXPECT_EQ(services->effectiveFreeDiskSpaceLimit(), 2048);
    ASSERT_TRUE(services->setAssociationIdleTimeout(0));
    EXPECT_EQ(services->associationIdleTimeout(), 60) << "below one second counts as the default";
    ASSERT_TRUE(services->setAssociationIdleTimeout(5));
    EXPECT_EQ(services->associationIdleTimeout(), 5);
    // The connection limits: a value below one counts as the default.
    ASSERT_TRUE(services->setMaxAssociations(-1));
    ASSERT_TRUE(services->setMaxAssociationsPerAddress(0));
    ASSERT_TRUE(services->setHl7ConnectionIdleTimeout(-3));
    ASSERT_TRUE(services->setHl7MaxConnectionsPerHost(4));
    EXPECT_EQ(services->maxAssociations(), 300);
    EXPECT_EQ(services->maxAssociationsPerAddress(), 50);
    // Not set in this test: it must keep its default while the limits around it change.
    EXPECT_EQ(services->maxInMemoryDataSetSize(), 32768);
    EXPECT_EQ(services->hl7ConnectionIdleTimeout(), 300);
    EXPECT_EQ(services->hl7MaxConnectionsPerHost(), 4);
    // The decoded-pixel bounds reach the process's pixel memory; a frame's past 1 GiB is cut to it.
    ASSERT_TRUE(services->set(ServicesSettings::maxDecodedFrameSizeKey, 4194304, false));
    ASSERT_TRUE(services->set(ServicesSettings::maxDecodedPixelsSizeKey, 65536, false));
    // 4194304 KiB is 4 GiB and is cut to 1 << 30 bytes; 65536 KiB is 64 MiB and is taken as it is.
    // The total may thus be smaller than the bound for one frame, and neither value adjusts the
    // other.
    EXPECT_EQ(PixelMemory::process().frameBytes(), 1ull << 30);
    EXPECT_EQ(PixelMemory::process().totalBytes(), 64ull << 20);
    // A size of 0 restores the default bound. Both are reset here, which matters beyond this test
    // because PixelMemory belongs to the whole process.
    ASSERT_TRUE(services->set(ServicesSettings::maxDecodedFrameSizeKey, 0, false));
    ASSERT_TRUE(services->set(ServicesSettings::maxDecodedPixelsSizeKey, 0, false));
    EXPECT_EQ(PixelMemory::process().frameBytes(), PixelMemory::defaultFrameBytes);
    EXPECT_EQ(PixelMemory::process().totalBytes(), PixelMemory::defaultTotalBytes);
    ASSERT_TRUE(services->setHl7FrameTimeout(0));
    EXPECT_EQ(services->hl7FrameTimeout(), 30);
    ASSERT_TRUE(services->setHl7FrameTimeout(5));
    EXPECT_EQ(services->hl7FrameTimeout(), 5);
    // A report retry period of 0 tries once; below 0 counts as the default.
    ASSERT_TRUE(services->setCommitmentReportRetryPeriod(0));
    // Here 0 is a value of its own and is kept, unlike the timeouts and connection limits above,
    // where it gives the default.
    EXPECT_EQ(services->commitmentReportRetryPeriod(), 0);
    ASSERT_TRUE(services->setCommitmentReportRetryPeriod(-1));
    EXPECT_EQ(services->commitmentReportRetryPeriod(), 60);
    // No skew at all may be asked for; a negative one counts as the default.
    ASSERT_TRUE(services->setHl7MaxClockSkew(0));
    EXPECT_EQ(services->hl7MaxClockSkew(), 0);
    ASSERT_TRUE(services->setHl7MaxClockSkew(-1));
    EXPECT_EQ(services->hl7MaxClockSkew(), 300);
    // Read once after all the setters, so it shows that a restart was asked for but not which
    // change asked for it.
    EXPECT_TRUE(published.state.needRestart());
    // A flag is stored as the word "true", not as 1.
    EXPECT_EQ(
        db.scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = 'dicom/store_service/unsecure/enabled'"))
            .toString(),
        QStringLiteral("true"));
}

// A TEST_P suite runs only once it is instantiated; this supplies the dialects that GetParam()
// returns.
INSTANTIATE_FOR_BOTH_DIALECTS(ServicesSettingsTest);
