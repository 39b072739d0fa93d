#include "dicom/web/BulkDataValue.h"

#include "core/logging/LogStream.h"
#include "dicom/io/ObjectLoading.h"
#include "dicom/codec/TransferSyntaxConversion.h"

#include <dcmtk/dcmdata/dcfilefo.h>

std::optional<QByteArray> BulkDataValue::read(const QString& path, const AttributeTag& tag)
{
    DcmFileFormat file;
    if (!ObjectLoading::readDcmFileFormat(path, file))
        return std::nullopt;
    DcmDataset& dataset = *file.getDataset();
    // An octet stream of pixel data holds the native samples; compressed ones are decoded first.
    if (DcmXfer(dataset.getCurrentXfer()).isEncapsulated()
        && TransferSyntaxConversion::convert(dataset, EXS_LittleEndianExplicit).bad()) {
        logWarn(LogModuleTag::Wado) << "BulkDataValue: the pixel data of " << path << " can't be decoded";
        return std::nullopt;
    }
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DcmTagKey(tag.group, tag.element), element).bad() || element == nullptr) {
        logWarn(LogModuleTag::Wado) << "BulkDataValue: no element (" << QString::number(tag.group, 16) << "; "
                                    << QString::number(tag.element, 16) << ") in " << path;
        return std::nullopt;
    }
    Uint8* bytes = nullptr;
    const Uint32 length = element->getLength(dataset.getCurrentXfer());
    if (element->getUint8Array(bytes).bad() || bytes == nullptr || length == 0) {
        logWarn(LogModuleTag::Wado) << "BulkDataValue: the value of (" << QString::number(tag.group, 16) << "; "
                                    << QString::number(tag.element, 16) << ") in " << path << " is no byte run";
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<const char*>(bytes), int(length));
}

std::optional<bool> BulkDataValue::contains(const QString& path, const AttributeTag& tag)
{
    DcmFileFormat file;
    if (!ObjectLoading::readDcmFileFormat(path, file))
        return std::nullopt;
    return file.getDataset()->tagExists(DcmTagKey(tag.group, tag.element));
}
