/*
 * Marks a dataset as lossy compressed, in three steps: image type, derivation description with its
 * code, then the lossy flag with ratio and method. The ratio is turned into text once, so the
 * description and the ratio attribute agree. The first failing step ends the work, and what
 * earlier steps wrote stays in the dataset.
 */
#include "dicom/codec/J2KLossyAttributes.h"

#include "dicom/codec/CompressionRatioAttributes.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <string>

namespace {

const char* const irreversibleJpeg2000Method = "ISO_15444_1";

// Reads all values of a multi-valued attribute, not just the first; an absent attribute gives an
// empty string.
OFString existingText(DcmItem& dataset, const DcmTagKey& tag)
{
    OFString text;
    dataset.findAndGetOFStringArray(tag, text);
    return text;
}

}  // namespace

OFCondition J2KLossyAttributes::write(DcmItem& dataset, Uint16 psnr, double ratio)
{
    const OFString ratioString = CompressionRatioAttributes::text(ratio);
    OFCondition result = DcmCodec::updateImageType(&dataset);
    if (result.good())
        result = updateDerivationDescription(dataset, psnr, ratioString);
    if (result.good())
        result = updateLossyCompressionRatio(dataset, ratioString);
    return result;
}

// The PSNR is written as passed, 50 giving "(PSNR=50)"; no default is filled in for 0.
OFCondition J2KLossyAttributes::updateDerivationDescription(DcmItem& dataset, Uint16 psnr, const OFString& ratio)
{
    OFString description = "near lossless JPEG-2000 compression, factor " + ratio + " (PSNR=";
    description += std::to_string(psnr).c_str();
    description += ")";
    description = CompressionRatioAttributes::described(description, existingText(dataset, DCM_DerivationDescription));
    const OFCondition result = dataset.putAndInsertString(DCM_DerivationDescription, description.c_str());
    if (result.bad())
        return result;
    return DcmCodec::insertCodeSequence(&dataset, DCM_DerivationCodeSequence, "DCM", "113040", "LossyCompression");
}

OFCondition J2KLossyAttributes::updateLossyCompressionRatio(DcmItem& dataset, const OFString& ratio)
{
    const OFCondition result = dataset.putAndInsertString(DCM_LossyImageCompression, "01");
    if (result.bad())
        return result;
    // The earlier ratios and methods are both read before the call, so that it can extend them
    // together.
    return CompressionRatioAttributes::putLossyRatio(dataset, existingText(dataset, DCM_LossyImageCompressionRatio),
                                                     existingText(dataset, DCM_LossyImageCompressionMethod), ratio,
                                                     irreversibleJpeg2000Method)
        ? EC_Normal
        : EC_IllegalCall;
}
