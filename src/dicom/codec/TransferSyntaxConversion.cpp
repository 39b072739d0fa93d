#include "dicom/codec/TransferSyntaxConversion.h"

#include "dicom/codec/DJ2KRepresentationParameter.h"

#include "dcmtk/dcmdata/dcrlerp.h"
#include "dcmtk/dcmjpeg/djrplol.h"
#include "dcmtk/dcmjpeg/djrploss.h"
#include "dcmtk/dcmjpls/djrparam.h"

#include <memory>

namespace {

constexpr int lossyJpegQuality = 90;
constexpr int losslessJpegPrediction = 6;
constexpr Uint16 jpegLsNearLosslessDeviation = 2;

// The codec parameters of a target; null for a target that needs none.
std::unique_ptr<DcmRepresentationParameter> parametersFor(E_TransferSyntax target)
{
    switch (target) {
    case EXS_JPEGProcess1:
    case EXS_JPEGProcess10_12:
        return std::make_unique<DJ_RPLossy>(lossyJpegQuality);
    case EXS_JPEGProcess14:
    case EXS_JPEGProcess14SV1:
        return std::make_unique<DJ_RPLossless>(losslessJpegPrediction, 0);
    case EXS_RLELossless:
        return std::make_unique<DcmRLERepresentationParameter>();
    case EXS_JPEGLSLossless:
        return std::make_unique<DJLSRepresentationParameter>(jpegLsNearLosslessDeviation, OFTrue);
    case EXS_JPEGLSLossy:
        return std::make_unique<DJLSRepresentationParameter>(jpegLsNearLosslessDeviation, OFFalse);
    case EXS_JPEG2000LosslessOnly:
        return std::make_unique<DJ2KRepresentationParameter>(0, true);
    case EXS_JPEG2000:
        return std::make_unique<DJ2KRepresentationParameter>(0, false);
    default:
        return nullptr;
    }
}

bool isUncompressed(E_TransferSyntax target)
{
    return target == EXS_LittleEndianImplicit || target == EXS_LittleEndianExplicit || target == EXS_BigEndianExplicit
        || target == EXS_DeflatedLittleEndianExplicit;
}

}

OFCondition TransferSyntaxConversion::convert(DcmDataset& dataset, E_TransferSyntax target)
{
    if (isUncompressed(target))
        return dataset.chooseRepresentation(target, nullptr);
    const std::unique_ptr<DcmRepresentationParameter> parameters = parametersFor(target);
    if (!parameters)
        return EC_IllegalParameter;
    const OFCondition chosen = dataset.chooseRepresentation(target, parameters.get());
    if (chosen.bad())
        return chosen;
    // chooseRepresentation reports success also when no codec could make the target.
    return dataset.canWriteXfer(target) ? EC_Normal : EC_CannotChangeRepresentation;
}
