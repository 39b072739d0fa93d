/*
 * Builds small DICOM data sets in memory and writes them to disk. The three builders start from
 * one shared set of patient, study and series attributes, add what their object class needs and
 * hand ownership to the caller. The finished data set can then go to save(), whose syntax has to
 * suit the pixel data it holds.
 */
#include "support/DocumentObjects.h"

#include "support/Encapsulated.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

namespace DocumentObjects {

namespace {

std::unique_ptr<DcmDataset> base(const Place& place, const char* sopClassUid, const char* modality)
{
    // DCMTK copies the strings into its elements, so the pointers in `place` need to stay valid
    // only during the call.
    auto dataset = std::make_unique<DcmDataset>();
    dataset->putAndInsertString(DCM_SOPClassUID, sopClassUid);
    dataset->putAndInsertString(DCM_SOPInstanceUID, place.sopInstanceUid);
    dataset->putAndInsertString(DCM_PatientID, "PID0002");
    dataset->putAndInsertString(DCM_PatientName, "Probe^Bob");
    dataset->putAndInsertString(DCM_StudyInstanceUID, place.studyUid);
    dataset->putAndInsertString(DCM_StudyDate, "20240103");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, place.seriesUid);
    dataset->putAndInsertString(DCM_SeriesNumber, "1");
    dataset->putAndInsertString(DCM_Modality, modality);
    dataset->putAndInsertString(DCM_InstanceNumber, "1");
    return dataset;
}

}  // namespace

std::unique_ptr<DcmDataset> video(const Place& place, const QByteArray& bytes)
{
    auto dataset = base(place, UID_VideoPhotographicImageStorage, "XC");
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 3);
    dataset->putAndInsertString(DCM_PhotometricInterpretation, "YBR_PARTIAL_420");
    dataset->putAndInsertUint16(DCM_Rows, 64);
    dataset->putAndInsertUint16(DCM_Columns, 64);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 8);
    dataset->putAndInsertUint16(DCM_BitsStored, 8);
    dataset->putAndInsertUint16(DCM_HighBit, 7);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    dataset->putAndInsertString(DCM_NumberOfFrames, "10");
    // The bytes are stored unparsed, so the 64 x 64 size and ten frames above are merely declared.
    // This leaves an encapsulated representation alone: save() needs an MPEG syntax here, as its
    // default would require decoding.
    Encapsulated::replace(*dataset, {Encapsulated::Bytes(bytes.begin(), bytes.end())}, EXS_MPEG4HighProfileLevel4_1);
    return dataset;
}

std::unique_ptr<DcmDataset> pdf(const Place& place, const QByteArray& document)
{
    auto dataset = base(place, UID_EncapsulatedPDFStorage, "DOC");
    dataset->putAndInsertString(DCM_MIMETypeOfEncapsulatedDocument, "application/pdf");
    // DCMTK pads an odd-length value, so such a document reads back one byte longer.
    dataset->putAndInsertUint8Array(DCM_EncapsulatedDocument, reinterpret_cast<const Uint8*>(document.constData()),
                                    unsigned(document.size()));
    return dataset;
}

std::unique_ptr<DcmDataset> structuredReport(const Place& place)
{
    auto dataset = base(place, UID_BasicTextSRStorage, "SR");
    dataset->putAndInsertString(DCM_ValueType, "CONTAINER");
    dataset->putAndInsertString(DCM_ContinuityOfContent, "SEPARATE");
    return dataset;
}

bool save(DcmDataset& dataset, const QString& path, E_TransferSyntax syntax)
{
    // The file object takes a copy of the data set; the caller keeps its own and can save it
    // again.
    DcmFileFormat file(&dataset);
    return file.saveFile(path.toLocal8Bit().constData(), syntax).good();
}

QByteArray countingBytes(int size)
{
    QByteArray bytes(size, '\0');
    // The period 251 is prime, so blocks of a power of two start on different values: byte 256
    // holds 5 and byte 65536 holds 25.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

}
