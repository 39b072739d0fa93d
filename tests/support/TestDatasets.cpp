/*
 * Builds small DICOM images in memory, with the same content on every run, and turns them into
 * files or byte arrays. The presets pass a shape and an object UID to image, which fills in the
 * rest. Patient, study and series values are fixed there, so all the presets land in one series
 * even though their modalities differ. save and encoded then take any dataset and report failure
 * by their return value, false or an empty array, instead of throwing.
 */
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcostrmb.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QFile>

#include <vector>

namespace TestDatasets {

std::unique_ptr<DcmDataset> image(const ImageShape& shape, const char* sopInstanceUid)
{
    auto dataset = std::make_unique<DcmDataset>();
    dataset->putAndInsertString(DCM_SOPClassUID, shape.sopClassUid);
    dataset->putAndInsertString(DCM_SOPInstanceUID, sopInstanceUid);
    dataset->putAndInsertString(DCM_PatientID, "PID0001");
    dataset->putAndInsertString(DCM_PatientName, "Probe^Alice");
    dataset->putAndInsertString(DCM_PatientSex, "F");
    dataset->putAndInsertString(DCM_PatientBirthDate, "19700101");
    dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.9.2.1");
    dataset->putAndInsertString(DCM_StudyDate, "20240102");
    dataset->putAndInsertString(DCM_StudyTime, "101500");
    dataset->putAndInsertString(DCM_StudyDescription, "Head");
    dataset->putAndInsertString(DCM_AccessionNumber, "ACC42");
    dataset->putAndInsertString(DCM_StudyID, "S1");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.9.3.1");
    dataset->putAndInsertString(DCM_SeriesNumber, "3");
    dataset->putAndInsertString(DCM_Modality, shape.modality);
    dataset->putAndInsertString(DCM_InstanceNumber, "7");
    dataset->putAndInsertString(DCM_ContentDate, "20240102");
    dataset->putAndInsertString(DCM_ContentTime, "101512");
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset->putAndInsertUint16(DCM_Rows, shape.rows);
    dataset->putAndInsertUint16(DCM_Columns, shape.columns);
    // Twelve stored bits in a 16-bit cell put the high bit at 11. Unsigned values then run from 0
    // to 4095, the range the modulus below keeps to.
    dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset->putAndInsertUint16(DCM_BitsStored, 12);
    dataset->putAndInsertUint16(DCM_HighBit, 11);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    if (shape.frames > 1)
        dataset->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(shape.frames).constData());
    // The frames lie back to back: the 16 x 16 shape with 3 frames gives 768 values.
    std::vector<Uint16> pixels(size_t(shape.rows) * shape.columns * shape.frames);
    // The ramp wraps inside the 12-bit range: index 585 gives 4095, and index 586 gives 4102 %
    // 4096 = 6.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint16((i * 7) % 4096);
    // The length counts 16-bit values, not bytes. The dataset copies them, so the vector may go at
    // return.
    dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
    return dataset;
}

std::unique_ptr<DcmDataset> ct()
{
    return image({UID_CTImageStorage, "CT"}, "1.2.826.0.1.3680043.2.1125.9.1.1");
}

std::unique_ptr<DcmDataset> mr()
{
    return image({UID_MRImageStorage, "MR", 32, 48}, "1.2.826.0.1.3680043.2.1125.9.1.2");
}

std::unique_ptr<DcmDataset> multiFrame()
{
    return image({UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage, "OT", 16, 16, 3},
                 "1.2.826.0.1.3680043.2.1125.9.1.3");
}

bool save(DcmDataset& dataset, const QString& path)
{
    // The file object holds a deep copy, so the caller keeps its own dataset and the copy goes at
    // return.
    DcmFileFormat file(&dataset);
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

QByteArray encoded(DcmDataset& dataset, E_TransferSyntax syntax)
{
    // The stream writes into this fixed buffer and cannot grow it, so the encoded length is worked
    // out first, with 64 bytes to spare.
    QByteArray bytes(int(dataset.calcElementLength(syntax, EET_ExplicitLength)) + 64, '\0');
    DcmOutputBufferStream stream(bytes.data(), offile_off_t(bytes.size()));
    // Resets the transfer state that write depends on. transferEnd comes before the check so that
    // a failed write closes the transfer too.
    dataset.transferInit();
    const OFCondition written = dataset.write(stream, syntax, EET_ExplicitLength, nullptr);
    dataset.transferEnd();
    if (written.bad())
        return {};
    void* buffer = nullptr;
    offile_off_t length = 0;
    // Yields how many bytes were written, which lets the unused tail of the buffer be cut off.
    stream.flushBuffer(buffer, length);
    return bytes.left(int(length));
}

}
