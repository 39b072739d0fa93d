/*
 * Converts a fresh 8-bit image dataset to one transfer syntax after another, uncompressed, JPEG,
 * RLE, JPEG-LS and JPEG 2000. Each run registers the codecs in SetUp and removes them in TearDown,
 * so conversion happens only between the two. The parameter of a run is its target syntax.
 */
#include "dicom/codec/DicomCodecs.h"
#include "dicom/codec/TransferSyntaxConversion.h"

#include "support/PixelImages.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <gtest/gtest.h>

namespace {

class TransferSyntaxConversionTest : public testing::TestWithParam<E_TransferSyntax> {
protected:
    void SetUp() override { DicomCodecs::registerCodecs(); }
    void TearDown() override { DicomCodecs::unregisterCodecs(); }
};

}  // namespace

// Every target a destination may prefer is made by a registered codec, and no conversion gives
// the object another SOP Instance UID.
TEST_P(TransferSyntaxConversionTest, MakesTheTargetAndKeepsTheInstanceUid)
{
    PixelImages::Shape shape;
    // JPEG Process 1 codes 8-bit samples, so this one shape can serve all the listed targets.
    shape.bitsAllocated = 8;
    shape.bitsStored = 8;
    const std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);

    ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, GetParam()).good()) << DcmXfer(GetParam()).getXferName();

    EXPECT_TRUE(dataset->canWriteXfer(GetParam()));
    EXPECT_EQ(PixelImages::text(*dataset, DCM_SOPInstanceUID), PixelImages::instanceUid);
}

INSTANTIATE_TEST_SUITE_P(Targets, TransferSyntaxConversionTest,
                         testing::Values(EXS_LittleEndianImplicit, EXS_JPEGProcess1, EXS_JPEGProcess14SV1,
                                         EXS_RLELossless, EXS_JPEGLSLossless, EXS_JPEGLSLossy, EXS_JPEG2000LosslessOnly,
                                         EXS_JPEG2000));
