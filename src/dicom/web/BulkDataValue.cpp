/*
 * Loads a stored object from its file, then copies out the bytes of the element at a path or tells
 * whether that element exists. Both calls load through the same granted read; only the copying one
 * decodes pixel data, and it does so before it looks the element up.
 */
#include "dicom/web/BulkDataValue.h"

#include "core/logging/LogStream.h"
#include "dicom/io/ObjectLoading.h"
#include "dicom/codec/JpegPrecisionScan.h"
#include "dicom/codec/TransferSyntaxConversion.h"

#include <dcmtk/dcmdata/dcfilefo.h>

std::optional<QByteArray> BulkDataValue::read(const QString& path, const BulkDataPath& value)
{
    // Declared before the file, so that it is destroyed after it and the hold outlasts the loaded
    // data.
    InflationGrant::Hold inflation;
    DcmFileFormat file;
    if (!ObjectLoading::readGranted(path, file, inflation))
        return std::nullopt;
    DcmDataset& dataset = *file.getDataset();
    // An octet stream of pixel data holds the native samples; compressed ones are decoded first.
    if (DcmXfer(dataset.getCurrentXfer()).isEncapsulated()
        && (JpegPrecisionScan::loopsDecodingWhole(dataset)
            || TransferSyntaxConversion::convert(dataset, EXS_LittleEndianExplicit).bad())) {
        logWarn(LogModuleTag::Wado) << "BulkDataValue: the pixel data of " << path << " can't be decoded";
        return std::nullopt;
    }
    // Looked up after the conversion, so that the element found is the one with native samples.
    DcmElement* element = value.find(dataset);
    if (element == nullptr) {
        logWarn(LogModuleTag::Wado) << "BulkDataValue: no element " << value.text() << " in " << path;
        return std::nullopt;
    }
    Uint8* bytes = nullptr;
    const Uint32 length = element->getLength(dataset.getCurrentXfer());
    if (element->getUint8Array(bytes).bad() || bytes == nullptr || length == 0) {
        logWarn(LogModuleTag::Wado) << "BulkDataValue: the value of " << value.text() << " in " << path
                                    << " is no byte run";
        return std::nullopt;
    }
    // The array takes a copy, since the bytes belong to the file object, which is gone on return.
    return QByteArray(reinterpret_cast<const char*>(bytes), int(length));
}

std::optional<bool> BulkDataValue::contains(const QString& path, const BulkDataPath& value)
{
    InflationGrant::Hold inflation;
    DcmFileFormat file;
    if (!ObjectLoading::readGranted(path, file, inflation))
        return std::nullopt;
    // Presence doesn't depend on the encoding, so nothing is decoded here.
    return value.find(*file.getDataset()) != nullptr;
}
