/*
 * Builds a stored DICOM series for the maintenance tests, with index rows and matching files, and
 * reads such files back for checks. Rows come first, in the order device, study, series, objects,
 * since the later ones need the ids of the earlier ones. The object records are then selected
 * again and each file is written at the path its record gives, so it lies where code working from
 * the index looks for it. A test database has to be active before any of this is called.
 */
#include "StoredSeries.h"

#include "dimse/DcmtkTool.h"

#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "support/IndexRecords.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

std::unique_ptr<StoredSeries> StoredSeries::create(const QString& storageRoot, const QString& studyUid, int objects,
                                                   const PixelImages::Shape& shape, E_TransferSyntax syntax)
{
    auto series = std::unique_ptr<StoredSeries>(new StoredSeries);
    // The work sits in a void function because gtest's ASSERT macros return without a value.
    series->store(storageRoot, studyUid, objects, shape, syntax);
    // This asks about the whole running test, so a fatal failure from before this call gives null
    // too.
    if (testing::Test::HasFatalFailure())
        return nullptr;
    return series;
}

void StoredSeries::store(const QString& storageRoot, const QString& studyUid, int objects,
                         const PixelImages::Shape& shape, E_TransferSyntax syntax)
{
    m_deviceId = IndexRecords::insertDevice(storageRoot);
    const auto study = IndexRecords::study(studyUid);
    ASSERT_TRUE(IndexRecords::insertStudy(*study));
    const auto series = IndexRecords::series(study->id, studyUid + QStringLiteral(".1"), QLatin1String(shape.modality));
    ASSERT_TRUE(IndexRecords::insertSeries(*series));
    m_seriesId = series->id;
    for (int i = 1; i <= objects; ++i) {
        const QString uid = studyUid + QStringLiteral(".1.%1").arg(i);
        auto object = IndexRecords::object(m_seriesId, m_deviceId, uid);
        object->sopClassUid = QLatin1String(shape.sopClassUid);
        object->transferSyntaxUid = QLatin1String(DcmXfer(syntax).getXferID());
        ASSERT_TRUE(IndexRecords::insertObject(*object));
        m_uids << uid;
    }
    const DbResult<RecordList<DicomObject>> records = [this] {
        SqlConnection connection;
        return DicomObjectsDAO::selectById(connection, 2, m_seriesId);
    }();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), size_t(objects));
    // Paths and pixels are collected in the order of the query, UIDs in the order of insertion
    // above.
    for (const auto& record : *records) {
        const QString path = record->filePath();
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
        // The file must carry the UID of its row, or tasks that compare the two would reject it.
        dataset->putAndInsertString(DCM_SOPInstanceUID, record->sopInstanceUid.toLatin1().constData());
        dataset->putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());
        // Taken before the conversion, which may replace the native pixels with encoded ones.
        m_pixels.push_back(PixelImages::nativeBytes(*dataset));
        ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, syntax).good() || syntax == EXS_LittleEndianExplicit);
        // DcmFileFormat copies the dataset by default, so the unique_ptr remains the owner of its
        // own.
        DcmFileFormat file(dataset.get());
        // Relies on DCMTK's enum order, in which the uncompressed syntaxes come first, up to big
        // endian explicit. Encapsulated pixel data needs undefined length.
        const E_EncodingType encoding = syntax <= EXS_BigEndianExplicit ? EET_ExplicitLength : EET_UndefinedLength;
        ASSERT_TRUE(file.saveFile(path.toLocal8Bit().constData(), syntax, encoding).good());
        m_paths << path;
    }
}

void StoredSeries::addObjectRow(const QString& sopInstanceUid) const
{
    const auto object = IndexRecords::object(m_seriesId, m_deviceId, sopInstanceUid);
    EXPECT_TRUE(IndexRecords::insertObject(*object));
}

PixelImages::Shape ctShape(Uint16 bitsAllocated, Uint16 bitsStored)
{
    PixelImages::Shape shape;
    shape.bitsAllocated = bitsAllocated;
    shape.bitsStored = bitsStored;
    shape.sopClassUid = UID_CTImageStorage;
    shape.modality = "CT";
    return shape;
}

void loadMaintenanceSettings()
{
    ASSERT_TRUE(ServicesSettings::instance()->loadSettings());
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->loadSettings());
    ASSERT_TRUE(RegionalArchiveSettings::instance()->loadSettings());
}

QString dcmdumpTransferSyntax(const QString& path)
{
    // With -Un the UID is printed as digits in brackets, as in "UI [1.2.840.10008.1.2.1]"; by
    // default dcmdump prints a name for a known UID, which the pattern below wouldn't match.
    const ToolResult result = runTool(
        QStringLiteral("dcmdump"),
        {QStringLiteral("-M"), QStringLiteral("-Un"), QStringLiteral("+P"), QStringLiteral("0002,0010"), path});
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("UI \\[([0-9.]+)\\]")).match(result.output);
    return match.hasMatch() ? match.captured(1) : QString();
}

std::unique_ptr<DcmDataset> decodedDataset(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(path.toLocal8Bit().constData()).bad())
        return nullptr;
    // Takes the dataset out of the file object, which would otherwise delete it on return.
    std::unique_ptr<DcmDataset> dataset(file.getAndRemoveDataset());
    if (dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
        return nullptr;
    return dataset;
}
