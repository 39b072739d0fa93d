#include "dicom/datasets/StoredDataset.h"

#include "core/logging/LogStream.h"
#include "dicom/datasets/OversizedValues.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcostrmb.h"

namespace {

constexpr E_TransferSyntax storedSyntax = EXS_LittleEndianExplicit;

}  // namespace

QByteArray StoredDataset::encode(DcmItem& request, const char* owner, std::initializer_list<DcmTagKey> leftOut)
{
    DcmDataset kept;
    for (unsigned long index = 0; index < request.card(); ++index)
        putCopy(kept, *request.getElement(index));
    for (const DcmTagKey& tag : leftOut)
        kept.findAndDeleteElement(tag);
    if (kept.card() == 0)
        return QByteArray();
    const OFCondition converted = kept.convertToUTF8();
    if (converted.bad())
        logWarn(LogModuleTag::DicomCore) << owner
                                         << ": its texts are kept in their own character set: " << converted.text();
    return write(kept, owner);
}

std::unique_ptr<DcmDataset> StoredDataset::decode(const QByteArray& bytes, const char* owner)
{
    if (bytes.isEmpty())
        return nullptr;
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.constData(), offile_off_t(bytes.size()));
    stream.setEos();
    auto dataset = std::make_unique<DcmDataset>();
    dataset->transferInit();
    const OFCondition read = dataset->read(stream, storedSyntax, EGL_noChange);
    dataset->transferEnd();
    if (read.good()) {
        OversizedValues::restore(*dataset);
        return dataset;
    }
    logWarn(LogModuleTag::DicomCore) << owner << ": its stored attributes can't be read: " << read.text();
    return nullptr;
}

QByteArray StoredDataset::merge(const QByteArray& stored, const QByteArray& modifications, const char* owner)
{
    std::unique_ptr<DcmDataset> changes = decode(modifications, owner);
    if (!changes)
        return stored;
    std::unique_ptr<DcmDataset> merged = decode(stored, owner);
    if (!merged)
        return modifications;
    for (unsigned long index = 0; index < changes->card(); ++index)
        putCopy(*merged, *changes->getElement(index));
    return write(*merged, owner);
}

void StoredDataset::putCopy(DcmItem& item, DcmElement& element, bool over)
{
    if (!over && item.tagExists(element.getTag()))
        return;
    std::unique_ptr<DcmElement> copy(dynamic_cast<DcmElement*>(element.clone()));
    if (copy && item.insert(copy.get(), OFTrue).good())
        copy.release();
}

QByteArray StoredDataset::write(DcmDataset& dataset, const char* owner)
{
    dataset.transferInit();
    const Uint32 length = dataset.getLength(storedSyntax, EET_ExplicitLength);
    QByteArray bytes(int(length), '\0');
    DcmOutputBufferStream stream(bytes.data(), offile_off_t(length));
    const OFCondition written = dataset.write(stream, storedSyntax, EET_ExplicitLength, nullptr);
    dataset.transferEnd();
    if (written.good())
        return bytes;
    logWarn(LogModuleTag::DicomCore) << owner << ": its attributes can't be kept: " << written.text();
    return QByteArray();
}
