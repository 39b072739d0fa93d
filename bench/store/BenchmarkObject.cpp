/*
 * Builds one synthetic monochrome CT image in memory and saves it to disk for the benchmark to
 * send. Text attributes go in first from a table, then the image geometry, then a computed pixel
 * pattern; a failed insert of a text value or of the pixels, or a failed save, returns false.
 */
#include "store/BenchmarkObject.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <vector>

namespace {

QString newUid(const char* root)
{
    // A DICOM UID has at most 64 characters, so the buffer has room to spare; QString copies the
    // text before the buffer goes out of scope.
    char uid[100];
    return QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, root));
}

}  // namespace

bool writeBenchmarkObject(const QString& path, int size)
{
    DcmFileFormat file;
    DcmDataset* dataset = file.getDataset();
    const QString date = QStringLiteral("20240315");
    const std::vector<std::pair<DcmTagKey, QString>> texts{
        {DCM_SOPClassUID, QString::fromLatin1(UID_CTImageStorage)},
        {DCM_SOPInstanceUID, newUid(SITE_INSTANCE_UID_ROOT)},
        {DCM_StudyInstanceUID, newUid(SITE_STUDY_UID_ROOT)},
        {DCM_SeriesInstanceUID, newUid(SITE_SERIES_UID_ROOT)},
        {DCM_PatientID, QStringLiteral("BENCH01")},
        {DCM_PatientName, QStringLiteral("Benchmark^Patient")},
        {DCM_StudyDate, date},
        {DCM_StudyTime, QStringLiteral("101500")},
        {DCM_StudyID, QStringLiteral("1")},
        {DCM_AccessionNumber, QStringLiteral("BENCH1")},
        {DCM_Modality, QStringLiteral("CT")},
        {DCM_SeriesNumber, QStringLiteral("1")},
        {DCM_InstanceNumber, QStringLiteral("1")},
        {DCM_PhotometricInterpretation, QStringLiteral("MONOCHROME2")},
    };
    for (const auto& [tag, value] : texts) {
        if (dataset->putAndInsertString(tag, value.toLatin1().constData()).bad())
            return false;
    }
    const Uint16 dimension = Uint16(size);
    dataset->putAndInsertUint16(DCM_Rows, dimension);
    dataset->putAndInsertUint16(DCM_Columns, dimension);
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
    // Twelve stored bits put the high bit at 11 and limit unsigned samples to 0..4095, the range
    // the 0x0FFF mask below keeps.
    dataset->putAndInsertUint16(DCM_BitsStored, 12);
    dataset->putAndInsertUint16(DCM_HighBit, 11);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // Widening before multiplying keeps the product out of int arithmetic.
    std::vector<Uint16> pixels(std::size_t(size) * std::size_t(size));
    // The row number shifts the ramp from row to row. For size 512, i = 600 gives 4200 + 1 = 4201,
    // which the mask wraps to 105.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint16((i * 7 + i / std::size_t(size)) & 0x0FFF);
    if (dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size())).bad())
        return false;
    return file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good();
}
