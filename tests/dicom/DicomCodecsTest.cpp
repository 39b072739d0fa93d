/*
 * Checks that registering the codecs makes lossless compression of a synthetic image possible,
 * that unregistering ends it, and that registration leaves the data dictionary usable.
 * Registration is state of the whole process, so the fixture registers before each parameterized
 * test and unregisters after it. The image goes from native pixels to the compressed syntax and
 * back, and is compared with a copy taken beforehand.
 */
#include "dicom/codec/DicomCodecs.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr Uint16 side = 16;
const char* const instanceUid = "1.2.826.0.1.3680043.2.1125.9.4.1";

// Makes a 16 by 16 grayscale image with 12 of 16 bits stored. Pixel i is i * 37 modulo 4096, so
// values stay within 12 bits: pixel 110 is 4070 and pixel 111 wraps to 11.
std::unique_ptr<DcmDataset> makeImage()
{
    auto dataset = std::make_unique<DcmDataset>();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, instanceUid);
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset->putAndInsertUint16(DCM_Rows, side);
    dataset->putAndInsertUint16(DCM_Columns, side);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset->putAndInsertUint16(DCM_BitsStored, 12);
    dataset->putAndInsertUint16(DCM_HighBit, 11);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint16> pixels(side * side);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<Uint16>((i * 37) % 4096);
    dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    return dataset;
}

// Returns a copy, because the array found belongs to the dataset and may go when its
// representations change. Without readable pixel data the result is empty.
std::vector<Uint16> pixelsOf(DcmDataset& dataset)
{
    const Uint16* values = nullptr;
    unsigned long count = 0;
    dataset.findAndGetUint16Array(DCM_PixelData, values, &count);
    return values ? std::vector<Uint16>(values, values + count) : std::vector<Uint16>{};
}

class DicomCodecsTest : public testing::TestWithParam<E_TransferSyntax> {
protected:
    void SetUp() override { DicomCodecs::registerCodecs(); }
    void TearDown() override { DicomCodecs::unregisterCodecs(); }
};

}  // namespace

TEST_P(DicomCodecsTest, LosslessRoundTripKeepsPixelsAndInstanceUid)
{
    const std::unique_ptr<DcmDataset> dataset = makeImage();
    const std::vector<Uint16> original = pixelsOf(*dataset);

    ASSERT_TRUE(dataset->chooseRepresentation(GetParam(), nullptr).good());
    ASSERT_TRUE(dataset->canWriteXfer(GetParam()));
    // Drops the native pixels kept beside the compressed ones. Otherwise the next call could
    // simply switch back to them and nothing would be decoded.
    dataset->removeAllButCurrentRepresentations();
    ASSERT_TRUE(dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());

    EXPECT_EQ(pixelsOf(*dataset), original);
    // Encoders can assign a new instance UID to a compressed image; a lossless one has to remain
    // the same instance.
    OFString uid;
    dataset->findAndGetOFString(DCM_SOPInstanceUID, uid);
    EXPECT_EQ(uid, instanceUid);
}

TEST_P(DicomCodecsTest, UnregisteredCodecsNoLongerEncode)
{
    // Undoes the registration made by SetUp. TearDown unregisters once more afterwards, so a
    // second call in a row must be harmless.
    DicomCodecs::unregisterCodecs();
    const std::unique_ptr<DcmDataset> dataset = makeImage();
    EXPECT_TRUE(dataset->chooseRepresentation(GetParam(), nullptr).bad());
}

INSTANTIATE_TEST_SUITE_P(
    TransferSyntaxes, DicomCodecsTest, testing::Values(EXS_JPEGProcess14SV1, EXS_JPEGLSLossless, EXS_RLELossless),
    [](const testing::TestParamInfo<E_TransferSyntax>& info) {
        // GoogleTest accepts only letters, digits and underscores in parameter names, so spaces
        // and punctuation are stripped from the transfer syntax name.
        std::string name = DcmXfer(info.param).getXferName();
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }), name.end());
        return name;
    });

TEST(DicomDictionaryTest, RegistrationLeavesTheStandardDictionaryLoaded)
{
    ASSERT_TRUE(DicomCodecs::registerCodecs());
    const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
    // The result is reduced to a bool while the read lock is held, so no pointer into the
    // dictionary outlives the lock.
    const bool knowsPatientName = dictionary.findEntry(DCM_PatientName, nullptr) != nullptr;
    dcmDataDict.rdunlock();
    EXPECT_TRUE(knowsPatientName);
    DicomCodecs::unregisterCodecs();
}
