/*
 * Recompresses stored series at the configured level and checks that files, database rows and
 * series status agree afterwards. A plain table test covers the choice of the target transfer
 * syntax; the fixture tests then run the whole task on freshly stored files, once per database
 * dialect. The level reaches the task through the global settings, which the fixture's compress
 * helper sets before it runs the task on the test's own thread. Failure tests make a single step
 * go wrong and expect the original file and row to be kept.
 */
#include "StoredSeries.h"

#include "db/SeriesDAO.h"
#include "dicom/codec/DicomCodecs.h"
#include "maintenance/CompressionTask.h"
#include "maintenance/CompressionTaskOperationHandler.h"
#include "maintenance/CompressionTransferSyntax.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServicesSettings.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"
#include "support/TestFiles.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// DICOM transfer syntax UIDs in the text form that the table rows and the selection use; test
// files are stored by DCMTK's enum values for the same syntaxes.
const QString compressionTaskTestExplicitLe = QStringLiteral("1.2.840.10008.1.2.1");
const QString deflated = QStringLiteral("1.2.840.10008.1.2.1.99");
const QString rle = QStringLiteral("1.2.840.10008.1.2.5");
const QString compressionTaskTestJpegBaseline = QStringLiteral("1.2.840.10008.1.2.4.50");
const QString jpegProgressive = QStringLiteral("1.2.840.10008.1.2.4.55");
const QString jpegLossless = QStringLiteral("1.2.840.10008.1.2.4.57");
const QString jpegLosslessSv1 = QStringLiteral("1.2.840.10008.1.2.4.70");
const QString jpegLs = QStringLiteral("1.2.840.10008.1.2.4.80");
const QString jpegLsNear = QStringLiteral("1.2.840.10008.1.2.4.81");
const QString j2kLossless = QStringLiteral("1.2.840.10008.1.2.4.90");
const QString j2k = QStringLiteral("1.2.840.10008.1.2.4.91");

// A file that cannot be opened gives an empty array.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CompressionTaskTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        // Storing test files in JPEG, JPEG-LS, JPEG 2000 or RLE and decoding the results both need
        // the codecs, so they are registered before anything else.
        DicomCodecs::registerCodecs();
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam());
        // A fatal assertion inside a helper only leaves that helper; the macro makes SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(loadMaintenanceSettings());
        // The folder lies inside dir, so it vanishes with the test, and it has to exist before
        // conversions write to it.
        ASSERT_TRUE(QDir().mkpath(temporaryFolder()));
        ASSERT_TRUE(ServicesSettings::instance()->setTemporaryFolder(temporaryFolder()));
    }

    QString temporaryFolder() const { return dir.filePath(QStringLiteral("tmp")); }

    int column(const char* sql, int id) const { return db->scalar(QLatin1String(sql), {id}).toInt(); }
    int compressed(const StoredSeries& series) const
    {
        return column("SELECT COMPRESSED FROM SERIES_STATUSES WHERE SERIES_ID = ?", series.seriesId());
    }
    // Looking a row up by SOP instance UID works before and after a conversion because the UID
    // does not change.
    QString rowSyntax(const QString& uid) const
    {
        return db
            ->scalar(QStringLiteral("SELECT TRANSFER_SYNTAX_UID FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = ?"), {uid})
            .toString();
    }

    // The level is not an argument of the task, so it has to be in the settings before the run.
    // run() is called directly rather than through a thread pool, so the work is finished when
    // this returns. Being void, the helper can use ASSERT_TRUE, and callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void compress(const StoredSeries& series, int level) const
    {
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setCompressionLevel(level));
        const CompressionTaskOperationHandler pipeline;
        CompressionTask task(series.seriesId(), 1, pipeline);
        // The task lives on the stack and must not be deleted by anyone else.
        task.setAutoDelete(false);
        task.run();
    }

    // Declared before db, so it is destroyed after it and the folder outlasts the database object.
    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    // Numbers the stored series of one test: the first goes to folder store1 with a UID ending in
    // .1, the second to store2 and .2. Several cases can thus share one database.
    int studies = 0;

    // The result can be null, so callers check it before use.
    std::unique_ptr<StoredSeries> store(E_TransferSyntax syntax, const PixelImages::Shape& shape, int objects = 2)
    {
        ++studies;
        return StoredSeries::create(dir.filePath(QStringLiteral("store%1").arg(studies)),
                                    QStringLiteral("1.2.826.0.1.3680043.9.5.%1").arg(studies), objects, shape, syntax);
    }
};

}  // namespace

// Needs no database, so it is a plain TEST outside the fixture and runs once instead of once per
// dialect.
TEST(CompressionTransferSyntaxTest, DecisionTableByLevelAndClass)
{
    // An MPEG-4 video syntax, which has to stay as it is even at level 9.
    const QString video = QStringLiteral("1.2.840.10008.1.2.4.102");
    // A row whose target equals its current syntax means "leave the object alone". The same source
    // can go different ways: lossless JPEG becomes progressive at levels 1 and 5 but stays at 3
    // and 4, and baseline JPEG stays at 8 but is converted at 7 and 9. Levels outside the range,
    // here -1 and 10, and an empty syntax change nothing.
    const struct {
        int level;
        QString current;
        QString target;
    } cases[] = {
        {0, compressionTaskTestExplicitLe, compressionTaskTestExplicitLe},
        {1, compressionTaskTestExplicitLe, deflated},
        {1, rle, deflated},
        {1, deflated, deflated},
        {1, jpegLosslessSv1, jpegProgressive},
        {1, compressionTaskTestJpegBaseline, compressionTaskTestJpegBaseline},
        {2, compressionTaskTestExplicitLe, rle},
        {2, deflated, deflated},
        {3, QStringLiteral("1.2.840.10008.1.2"), deflated},
        {3, jpegLosslessSv1, jpegLosslessSv1},
        {4, rle, jpegLossless},
        {4, deflated, jpegLossless},
        {4, compressionTaskTestJpegBaseline, compressionTaskTestJpegBaseline},
        {4, jpegLosslessSv1, jpegLosslessSv1},
        {5, jpegLosslessSv1, jpegProgressive},
        {5, QStringLiteral("1.2.840.10008.1.2.4.51"), QStringLiteral("1.2.840.10008.1.2.4.51")},
        {6, QStringLiteral("1.2.840.10008.1.2.2"), jpegLs},
        {6, QStringLiteral("1.2.840.10008.1.2.4.65"), jpegLs},
        {7, compressionTaskTestJpegBaseline, jpegLsNear},
        {7, QStringLiteral("1.2.840.10008.1.2.4.64"), jpegLsNear},
        {8, compressionTaskTestJpegBaseline, compressionTaskTestJpegBaseline},
        {8, compressionTaskTestExplicitLe, j2kLossless},
        {9, compressionTaskTestJpegBaseline, j2k},
        {9, j2kLossless, j2kLossless},
        {9, jpegLs, jpegLs},
        {9, video, video},
        {7, QStringLiteral("1.2.840.10008.1.2.4.94"), QStringLiteral("1.2.840.10008.1.2.4.94")},
        {10, compressionTaskTestExplicitLe, compressionTaskTestExplicitLe},
        {-1, compressionTaskTestExplicitLe, compressionTaskTestExplicitLe},
        {8, QString(), QString()},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(CompressionTransferSyntax::select(testCase.current, testCase.level), testCase.target)
            << "level " << testCase.level << " from " << testCase.current.toStdString();
}

// Runs the task over pairs of stored syntax and level where the selection asks for a conversion,
// then checks the file, its row and the decoded image of both objects in the series.
TEST_P(CompressionTaskTest, EachLevelReplacesTheFilesKeepsUidsAndLosslessPixels)
{
    // The lossless flag says whether the decoded pixels must equal the originals; for lossy
    // targets just the syntax, the UID and a successful decoding are checked.
    const struct {
        const char* name;
        E_TransferSyntax stored;
        bool eightBit;
        int level;
        QString expected;
        bool lossless;
    } cases[] = {
        {"deflate uncompressed", EXS_LittleEndianExplicit, false, 1, deflated, true},
        {"progressive from lossless JPEG", EXS_JPEGProcess14SV1, false, 1, jpegProgressive, false},
        {"RLE", EXS_LittleEndianExplicit, false, 2, rle, true},
        {"deflate RLE", EXS_RLELossless, false, 3, deflated, true},
        {"lossless JPEG from RLE", EXS_RLELossless, false, 4, jpegLossless, true},
        {"lossless JPEG from deflated", EXS_DeflatedLittleEndianExplicit, false, 4, jpegLossless, true},
        {"progressive", EXS_LittleEndianExplicit, false, 5, jpegProgressive, false},
        {"JPEG-LS lossless", EXS_LittleEndianExplicit, false, 6, jpegLs, true},
        {"JPEG-LS near-lossless from lossy JPEG", EXS_JPEGProcess1, true, 7, jpegLsNear, false},
        {"JPEG 2000 lossless", EXS_LittleEndianExplicit, false, 8, j2kLossless, true},
        {"JPEG 2000", EXS_JPEGProcess14SV1, false, 9, j2k, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Process 1, baseline JPEG, codes 8-bit samples only, so the case stored that way needs
        // the eight-bit shape.
        const auto series = store(testCase.stored, testCase.eightBit ? ctShape(8, 8) : ctShape(16, 12));
        ASSERT_TRUE(series);
        ASSERT_NO_FATAL_FAILURE(compress(*series, testCase.level));

        EXPECT_EQ(compressed(*series), SeriesCompressionStatus::Compressed);
        for (int i = 0; i < series->paths().size(); ++i) {
            const QString& path = series->paths()[i];
            // The syntax is checked in the file and in the row, since a conversion has to change
            // both or neither.
            EXPECT_EQ(dcmdumpTransferSyntax(path), testCase.expected);
            EXPECT_EQ(rowSyntax(series->sopInstanceUids()[i]), testCase.expected);
            // The backup made beside the file during the swap has to be gone after a success.
            EXPECT_FALSE(QFile::exists(path + QStringLiteral(".bak.bak")));
            const std::unique_ptr<DcmDataset> decoded = decodedDataset(path);
            ASSERT_TRUE(decoded);
            // The object keeps its SOP instance UID even after a lossy conversion, so rows and
            // references to it stay valid.
            EXPECT_EQ(PixelImages::text(*decoded, DCM_SOPInstanceUID), series->sopInstanceUids()[i].toStdString());
            if (testCase.lossless) {
                // Compared in native form, since the compressed bytes differ from the stored ones
                // by design.
                EXPECT_EQ(PixelImages::nativeBytes(*decoded), series->pixels()[size_t(i)]);
            }
        }
    }
    // Checked after the whole loop, so a temporary file left by any of the cases shows up here.
    EXPECT_EQ(filesUnder(temporaryFolder()), QStringList());
}

TEST_P(CompressionTaskTest, KeptObjectsAreNotTouched)
{
    // Each row pairs a syntax with a level that selects the same syntax again. For example, lossy
    // JPEG at level 8 stays, because lossless JPEG 2000 could not bring back what was lost.
    const struct {
        const char* name;
        E_TransferSyntax stored;
        bool eightBit;
        int level;
    } cases[] = {
        {"level 0", EXS_LittleEndianExplicit, false, 0},
        {"lossy JPEG at a lossless level", EXS_JPEGProcess1, true, 8},
        {"JPEG 2000 at every level", EXS_JPEG2000LosslessOnly, false, 9},
        {"JPEG-LS", EXS_JPEGLSLossless, false, 4},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto series = store(testCase.stored, testCase.eightBit ? ctShape(8, 8) : ctShape(16, 12), 1);
        ASSERT_TRUE(series);
        const QByteArray before = contents(series->paths().first());
        ASSERT_NO_FATAL_FAILURE(compress(*series, testCase.level));
        // A series with nothing to convert still counts as done, otherwise it would be picked
        // again by later batches.
        EXPECT_EQ(compressed(*series), SeriesCompressionStatus::Compressed);
        // Byte equality is stricter than an equal syntax: a file rewritten in its own syntax would
        // fail here.
        EXPECT_EQ(contents(series->paths().first()), before);
    }
}

TEST_P(CompressionTaskTest, FailuresKeepTheStoredFile)
{
    // A backup of an earlier run still stands beside the first object.
    const auto stale = store(EXS_LittleEndianExplicit, ctShape(16, 12));
    ASSERT_TRUE(stale);
    const QString stalePath = stale->paths().first();
    {
        // The inner block closes the file, so its text is on disk before the task runs.
        QFile backup(stalePath + QStringLiteral(".bak.bak"));
        ASSERT_TRUE(backup.open(QIODevice::WriteOnly));
        backup.write("stale");
    }
    const QByteArray before = contents(stalePath);
    // Level 8 would turn both objects into lossless JPEG 2000; the existing backup stands in the
    // way of the first one only.
    ASSERT_NO_FATAL_FAILURE(compress(*stale, 8));
    EXPECT_EQ(contents(stalePath), before);
    // The old backup is neither overwritten nor removed.
    EXPECT_EQ(contents(stalePath + QStringLiteral(".bak.bak")), QByteArray("stale"));
    EXPECT_EQ(rowSyntax(stale->sopInstanceUids().first()), compressionTaskTestExplicitLe);
    // The other object is converted all the same; the series counts as failed.
    EXPECT_EQ(dcmdumpTransferSyntax(stale->paths().last()), j2kLossless);
    // One failed object out of two is enough for the whole series to count as failed.
    EXPECT_EQ(compressed(*stale), SeriesCompressionStatus::Failed);

    // The row cannot take the new syntax: the swapped file goes back.
    const auto refused = store(EXS_LittleEndianExplicit, ctShape(16, 12), 1);
    ASSERT_TRUE(refused);
    // Added once the series is stored: the rows present hold explicit little endian or lossless
    // JPEG 2000, so the constraint itself is accepted. At level 6 the target is JPEG-LS, so the
    // row update is what fails, after the new file has taken its place.
    db->exec(
        QStringLiteral("ALTER TABLE DICOM_OBJECTS ADD CONSTRAINT TEST_NO_JPEG_LS CHECK (TRANSFER_SYNTAX_UID <> '%1')")
            .arg(jpegLs));
    const QString path = refused->paths().first();
    const QByteArray original = contents(path);
    ASSERT_NO_FATAL_FAILURE(compress(*refused, 6));
    EXPECT_EQ(contents(path), original);
    // Putting the original back uses up the backup, so no second copy stays beside it.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".bak.bak")));
    EXPECT_EQ(rowSyntax(refused->sopInstanceUids().first()), compressionTaskTestExplicitLe);
    EXPECT_EQ(compressed(*refused), SeriesCompressionStatus::Failed);
    EXPECT_EQ(filesUnder(temporaryFolder()), QStringList());
}

TEST_P(CompressionTaskTest, AnUnreadableObjectFailsAndAnEmptySeriesStaysUnset)
{
    const auto series = store(EXS_LittleEndianExplicit, ctShape(16, 12), 1);
    ASSERT_TRUE(series);
    {
        // Overwrites the stored file but leaves its row, so the task still finds the object and
        // fails while loading it. The block closes the file before the run.
        QFile broken(series->paths().first());
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a DICOM file");
    }
    // Created before the run so that it catches the task's messages.
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(compress(*series, 8));
    EXPECT_EQ(compressed(*series), SeriesCompressionStatus::Failed);
    EXPECT_TRUE(log.contains(QStringLiteral("LoadDicomObjectCommand: Can't read file ") + series->paths().first()));

    // No objects: 0 is written back, so the next batch takes the series again.
    db->exec(QStringLiteral("DELETE FROM DICOM_OBJECTS"));
    // A nonzero status is put in first, so a 0 afterwards can only have been written by the task.
    db->exec(QStringLiteral("UPDATE SERIES_STATUSES SET COMPRESSED = 2"));
    ASSERT_NO_FATAL_FAILURE(compress(*series, 8));
    EXPECT_EQ(compressed(*series), SeriesCompressionStatus::NotCompressed);
}

// Creates the fixture's tests for the SqlDialect parameters; TEST_P bodies do not run without an
// instantiation.
INSTANTIATE_FOR_BOTH_DIALECTS(CompressionTaskTest);
