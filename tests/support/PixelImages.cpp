#include "support/PixelImages.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>

namespace PixelImages {
namespace {

Sint32 sampleValue(const Spec& spec, size_t index)
{
    const size_t plane = size_t(spec.rows) * spec.columns;
    const size_t x = index % spec.columns;
    const size_t y = (index / spec.columns) % spec.rows;
    const size_t frame = index / plane;
    const Uint32 range = 1u << spec.bitsStored;
    const Uint32 noise = Uint32((index * 2654435761u) >> 28);
    const Uint32 value = Uint32(x * 977 + y * 613 + frame * 4099 + noise) % range;
    return spec.isSigned ? Sint32(value) - Sint32(range / 2) : Sint32(value);
}

}  // namespace

std::unique_ptr<DcmDataset> make(const Spec& spec)
{
    auto dataset = std::make_unique<DcmDataset>();
    dataset->putAndInsertString(DCM_SOPClassUID, spec.sopClassUid);
    dataset->putAndInsertString(DCM_SOPInstanceUID, instanceUid);
    dataset->putAndInsertString(DCM_Modality, spec.modality);
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, spec.samples);
    dataset->putAndInsertString(DCM_PhotometricInterpretation, spec.photometric);
    if (spec.samples > 1)
        dataset->putAndInsertUint16(DCM_PlanarConfiguration, spec.planar);
    dataset->putAndInsertUint16(DCM_Rows, spec.rows);
    dataset->putAndInsertUint16(DCM_Columns, spec.columns);
    dataset->putAndInsertUint16(DCM_BitsAllocated, spec.bitsAllocated);
    dataset->putAndInsertUint16(DCM_BitsStored, spec.bitsStored);
    dataset->putAndInsertUint16(DCM_HighBit, Uint16(spec.bitsStored - 1));
    dataset->putAndInsertUint16(DCM_PixelRepresentation, spec.isSigned ? 1 : 0);
    if (spec.frames > 1)
        dataset->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(spec.frames).constData());
    const size_t count = size_t(spec.rows) * spec.columns * spec.samples * spec.frames;
    if (spec.bitsAllocated == 8) {
        std::vector<Uint8> pixels(count);
        for (size_t i = 0; i < count; ++i)
            pixels[i] = Uint8(sampleValue(spec, i));
        dataset->putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(count));
    } else {
        std::vector<Uint16> pixels(count);
        for (size_t i = 0; i < count; ++i)
            pixels[i] = Uint16(sampleValue(spec, i));
        dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(count));
    }
    dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    return dataset;
}

std::vector<Uint8> nativeBytes(DcmDataset& dataset)
{
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad())
        return {};
    Uint8* bytes = nullptr;
    if (element->getUint8Array(bytes).bad() || !bytes)
        return {};
    return std::vector<Uint8>(bytes, bytes + element->getLength());
}

std::string text(DcmDataset& dataset, const DcmTagKey& tag)
{
    OFString value;
    dataset.findAndGetOFStringArray(tag, value);
    return value.c_str();
}

std::string testName(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return !std::isalnum(c); }), text.end());
    return text;
}

std::unique_ptr<DcmDataset> throughFile(DcmDataset& dataset, E_TransferSyntax syntax, const QString& path)
{
    DcmFileFormat out(&dataset);
    if (out.saveFile(path.toUtf8().constData(), syntax).bad())
        return nullptr;
    DcmFileFormat in;
    if (in.loadFile(path.toUtf8().constData()).bad())
        return nullptr;
    in.loadAllDataIntoMemory();
    return std::unique_ptr<DcmDataset>(in.getAndRemoveDataset());
}

}
