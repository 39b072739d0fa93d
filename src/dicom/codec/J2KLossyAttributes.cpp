#include "dicom/codec/J2KLossyAttributes.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/ofstd/ofstd.h>

#include <algorithm>

namespace {

constexpr std::size_t maxDescriptionLength = 1024;
const char* const irreversibleJpeg2000Method = "ISO_15444_1";

OFString ratioText(double ratio)
{
    char text[64];
    OFStandard::ftoa(text, sizeof text, ratio, OFStandard::ftoa_uppercase, 0, 5);
    return text;
}

OFString existingText(DcmItem& dataset, const DcmTagKey& tag)
{
    OFString text;
    dataset.findAndGetOFStringArray(tag, text);
    return text;
}

std::ptrdiff_t backslashes(const OFString& text)
{
    return std::count(text.begin(), text.end(), '\\');
}

}  // namespace

OFCondition J2KLossyAttributes::write(DcmItem& dataset, Uint16 psnr, double ratio)
{
    const OFString ratioString = ratioText(ratio);
    OFCondition result = DcmCodec::updateImageType(&dataset);
    if (result.good())
        result = updateDerivationDescription(dataset, psnr, ratioString);
    if (result.good())
        result = updateLossyCompressionRatio(dataset, ratioString);
    return result;
}

OFCondition J2KLossyAttributes::updateDerivationDescription(DcmItem& dataset, Uint16 psnr, const OFString& ratio)
{
    OFString description = "near lossless JPEG-2000 compression, factor " + ratio + " (PSNR=";
    description += std::to_string(psnr).c_str();
    description += ")";
    const OFString previous = existingText(dataset, DCM_DerivationDescription);
    if (!previous.empty()) {
        description += " [" + previous + "]";
        if (description.length() > maxDescriptionLength)
            description = description.substr(0, maxDescriptionLength - 4) + "...]";
    }
    const OFCondition result = dataset.putAndInsertString(DCM_DerivationDescription, description.c_str());
    if (result.bad())
        return result;
    return DcmCodec::insertCodeSequence(&dataset, DCM_DerivationCodeSequence, "DCM", "113040", "LossyCompression");
}

OFCondition J2KLossyAttributes::updateLossyCompressionRatio(DcmItem& dataset, const OFString& ratio)
{
    OFCondition result = dataset.putAndInsertString(DCM_LossyImageCompression, "01");
    if (result.bad())
        return result;
    OFString ratios = existingText(dataset, DCM_LossyImageCompressionRatio);
    if (!ratios.empty())
        ratios += "\\";
    ratios += ratio;
    if ((result = dataset.putAndInsertOFStringArray(DCM_LossyImageCompressionRatio, ratios)).bad())
        return result;
    OFString methods = existingText(dataset, DCM_LossyImageCompressionMethod);
    if (!methods.empty())
        methods += "\\";
    while (backslashes(methods) < backslashes(ratios))
        methods += "\\";
    methods += irreversibleJpeg2000Method;
    return dataset.putAndInsertOFStringArray(DCM_LossyImageCompressionMethod, methods);
}
