#include "dicom/codec/TransferSyntaxConversion.h"

#include "core/AllocationBudget.h"
#include "dicom/codec/DJ2KRepresentationParameter.h"
#include "dicom/codec/JpegPrecisionScan.h"

#include "dcmtk/dcmdata/dcrlerp.h"
#include "dcmtk/dcmjpeg/djrplol.h"
#include "dcmtk/dcmjpeg/djrploss.h"
#include "dcmtk/dcmjpls/djrparam.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <cstdint>
#include <memory>

namespace {

constexpr int lossyJpegQuality = 90;
constexpr int losslessJpegPrediction = 6;
constexpr Uint16 jpegLsNearLosslessDeviation = 2;
// libjpeg's compressor: its tables and a band of rows of each component.
constexpr std::uint64_t libjpegStateBytes = 4ull << 20;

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

// The toolkit's JPEG encoder keeps its output in blocks it allocates from inside libjpeg, which a
// refused allocation can't unwind (libjpeg's state would be left allocated). The frames are
// decoded first, as the toolkit would decode them, where a refusal fails cleanly; then encoded
// once libjpeg's own state fits the allocation budget, refusals suspended: the output, bounded
// by the frames encoded, is counted, never refused.
OFCondition encodedThroughLibjpeg(DcmDataset& dataset, E_TransferSyntax target,
                                  const DcmRepresentationParameter& parameters)
{
    const E_TransferSyntax stored = dataset.getCurrentXfer();
    if (DcmXfer(stored).isEncapsulated()) {
        const OFCondition decoded = dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        if (decoded.bad())
            return decoded;
    }
    OFCondition chosen = EC_MemoryExhausted;
    AllocationBudget::runUnrefused(libjpegStateBytes,
                                   [&] { chosen = dataset.chooseRepresentation(target, &parameters); });
    // Not encoded: the data set is left in the representation it had, as the toolkit leaves it.
    if (chosen.bad() && dataset.getCurrentXfer() != stored)
        dataset.chooseRepresentation(stored, nullptr);
    return chosen;
}

}

OFCondition TransferSyntaxConversion::convert(DcmDataset& dataset, E_TransferSyntax target)
{
    if (isUncompressed(target))
        return dataset.chooseRepresentation(target, nullptr);
    const std::unique_ptr<DcmRepresentationParameter> parameters = parametersFor(target);
    if (!parameters)
        return EC_IllegalParameter;
    const OFCondition chosen = JpegPrecisionScan::walks(target)
        ? encodedThroughLibjpeg(dataset, target, *parameters)
        : dataset.chooseRepresentation(target, parameters.get());
    if (chosen.bad())
        return chosen;
    // chooseRepresentation reports success also when no codec could make the target.
    return dataset.canWriteXfer(target) ? EC_Normal : EC_CannotChangeRepresentation;
}
