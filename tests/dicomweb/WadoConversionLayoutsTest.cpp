#include "WadoStoredObjectsTest.h"
#include "dicom/codec/DicomCodecs.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "http/MultipartParser.h"
#include "support/ConversionLayouts.h"
#include "support/HttpClient.h"
#include "support/SqlDialect.h"

#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

constexpr const char* layoutsStudy = "7.7";

// The file converting the whole stored object into the syntax gives; empty when it can't be.
QByteArray wholeFile(const QString& storedPath, const QString& target)
{
    const std::shared_ptr<DcmFileFormat> file = ObjectTranscoding::load(storedPath);
    if (!file
        || ObjectTranscoding::isFailure(
            ObjectTranscoding::changeRepresentation(*file, target, QStringLiteral("whole"))))
        return {};
    return ObjectTranscoding::encode(*file, target).value_or(QByteArray());
}

// The layouts whose conversion is easily made wrong, stored in study 7.7.
class WadoConversionLayoutsTest : public WadoStoredObjectsTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DicomCodecs::registerCodecs());
        WadoStoredObjectsTest::SetUp();
    }
    void TearDown() override
    {
        WadoStoredObjectsTest::TearDown();
        DicomCodecs::unregisterCodecs();
    }

    void storeFixtures() override
    {
        for (int i = 0; i < ConversionLayouts::layoutCount; ++i) {
            const QString path = dir.filePath(QStringLiteral("layout-%1.dcm").arg(i));
            ASSERT_TRUE(ConversionLayouts::saveInStudy(i, layoutsStudy, path)) << ConversionLayouts::layouts[i].name;
            ASSERT_NO_FATAL_FAILURE(
                storeFile(path, ConversionLayouts::storescuOptions(ConversionLayouts::layouts[i].stored).first()));
        }
    }
};

}  // namespace

// The study asked for in each syntax: each object's part is the file converting the whole stored
// object gives (odd 8-bit frames in OW, big endian, palette colour, an overlay in the pixel data, 1
// and 12 bits), made frame by frame as it is sent where it can be; an object that can't be
// converted is left out.
TEST_P(WadoConversionLayoutsTest, EachPartIsTheWholeConversion)
{
    std::vector<std::pair<QString, QStringList>> requests;
    for (int t = 0; t < ConversionLayouts::routeTargetCount; ++t)
        requests.push_back({QStringLiteral("/studies/7.7"),
                            {QStringLiteral("Accept: multipart/related; type=\"application/dicom\"; transfer-syntax=")
                             + QLatin1String(DcmXfer(ConversionLayouts::routeTargets[t]).getXferID())}});
    const std::vector<HttpAnswer> answers = getEach(requests);
    ASSERT_EQ(int(answers.size()), ConversionLayouts::routeTargetCount);
    for (int t = 0; t < ConversionLayouts::routeTargetCount; ++t) {
        const E_TransferSyntax syntax = ConversionLayouts::routeTargets[t];
        const QString target = QLatin1String(DcmXfer(syntax).getXferID());
        const Http::MultipartParser::Result parts = partsOf(answers[size_t(t)]);
        ASSERT_TRUE(parts.ok) << target.toStdString() << " " << parts.error.toStdString();
        std::map<QString, QByteArray> byUid;
        for (const Http::MultipartPart& part : parts.parts)
            byUid[Http::Headers::value(part.headers, Http::Headers::contentDisposition).section(QLatin1Char('"'), 1, 1)]
                = part.data;
        for (int i = 0; i < ConversionLayouts::layoutCount; ++i) {
            const std::string label
                = std::string(ConversionLayouts::layouts[i].name) + " to " + DcmXfer(syntax).getXferName();
            const QString uid = ConversionLayouts::instanceUid(i, layoutsStudy);
            const QByteArray expected = wholeFile(storedFile(uid), target);
            const auto sent = byUid.find(uid);
            if (expected.isEmpty()) {
                EXPECT_TRUE(sent == byUid.end()) << label;
                continue;
            }
            ASSERT_TRUE(sent != byUid.end()) << label;
            EXPECT_TRUE(ConversionLayouts::withJpegLsPaddingCleared(sent->second, syntax)
                        == ConversionLayouts::withJpegLsPaddingCleared(expected, syntax))
                << label;
        }
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(WadoConversionLayoutsTest);
