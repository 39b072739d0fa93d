#include "ExactValues.h"
#include "WadoStoredObjectsTest.h"

#include "support/StrictJson.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <vector>

namespace {

const QString instance = QStringLiteral("/studies/1.2.41/series/1.2.41.1/instances/1.2.41.1.1");
const QByteArray iconPixels("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16);
// More FD values than an explicit VR length field holds: the stored file keeps them as UN.
constexpr unsigned long manyDoubles = 8192;

void putIcon(DcmItem& dataset)
{
    DcmItem* icon = nullptr;
    ASSERT_TRUE(dataset.findOrCreateSequenceItem(DCM_IconImageSequence, icon, 0).good());
    icon->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    icon->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    icon->putAndInsertUint16(DCM_Rows, 4);
    icon->putAndInsertUint16(DCM_Columns, 4);
    icon->putAndInsertUint16(DCM_BitsAllocated, 8);
    icon->putAndInsertUint16(DCM_BitsStored, 8);
    icon->putAndInsertUint16(DCM_HighBit, 7);
    icon->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ASSERT_TRUE(icon->putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(iconPixels.constData()),
                                             Uint32(iconPixels.size()))
                    .good());
}

// A CT image of the study 1.2.41 stored through the store service, with the exact values and an
// encapsulated document besides its pixel data, an icon with pixel data of its own and more FD
// values than an explicit VR length field holds.
class WadoMetadataValuesTest : public WadoStoredObjectsTest {
protected:
    void storeFixtures() override
    {
        std::unique_ptr<DcmDataset> ct = TestDatasets::image({UID_CTImageStorage, "CT"}, "1.2.41.1.1");
        ct->putAndInsertString(DCM_StudyInstanceUID, "1.2.41");
        ct->putAndInsertString(DCM_SeriesInstanceUID, "1.2.41.1");
        ASSERT_NO_FATAL_FAILURE(ExactValues::put(*ct));
        // Numbers as modalities write them, which searches answer from the index.
        ct->putAndInsertString(DCM_SeriesNumber, "+0012");
        ct->putAndInsertString(DCM_InstanceNumber, " 007 ");
        ct->putAndInsertString(DCM_PatientWeight, "5.");
        const Uint8 document[] = {'%', 'P', 'D', 'F'};
        ASSERT_TRUE(ct->putAndInsertUint8Array(DCM_EncapsulatedDocument, document, sizeof document).good());
        ASSERT_NO_FATAL_FAILURE(putIcon(*ct));
        std::vector<Float64> doubles(manyDoubles);
        for (unsigned long n = 0; n < manyDoubles; ++n)
            doubles[n] = n + 0.5;
        ASSERT_TRUE(ct->putAndInsertFloat64Array(DCM_InversionTimes, doubles.data(), manyDoubles).good());
        const QString path = dir.filePath(QStringLiteral("ct.dcm"));
        ASSERT_TRUE(TestDatasets::save(*ct, path));
        ASSERT_NO_FATAL_FAILURE(storeFile(path, QStringLiteral("-xe")));
    }
};

// The uri of the BulkData element of an attribute, found by its tag at the depth (1 for the top
// level, 2 inside the items of a top-level sequence).
QString bulkDataUri(const QByteArray& document, const char* tag, int depth = 1)
{
    QXmlStreamReader reader(document);
    QStringList attributes;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("DicomAttribute"))
            attributes.removeLast();
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("DicomAttribute"))
            attributes << reader.attributes().value(QStringLiteral("tag")).toString();
        else if (reader.name() == QLatin1String("BulkData") && attributes.size() == depth
                 && attributes.last() == QLatin1String(tag))
            return reader.attributes().value(QStringLiteral("uri")).toString();
    }
    return QString();
}

}  // namespace

// FD values at the edges of the type, NaN and the infinities among them, come back exactly in
// answers that parse; XML has the JSON's inline binary and names bulk data by the JSON's URLs.
TEST_P(WadoMetadataValuesTest, MetadataHoldsEveryValueExactlyAndNamesBulkDataByTheSameUrls)
{
    const HttpAnswer json
        = get(instance + QStringLiteral("/metadata"), {QStringLiteral("Accept: application/dicom+json")});
    ASSERT_EQ(json.status, 200) << json.body.toStdString();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.body, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject dataset = document.array().at(0).toObject();
    ExactValues::expectJson(dataset);
    ExactValues::expectJsonNegativeZeros(json.body);

    const HttpAnswer xml = get(instance + QStringLiteral("/metadata"),
                               {QStringLiteral("Accept: multipart/related; type=\"application/dicom+xml\"")});
    ASSERT_EQ(xml.status, 200);
    const Http::MultipartParser::Result parts = partsOf(xml);
    ASSERT_TRUE(parts.ok && parts.parts.size() == 1);
    const QByteArray part = parts.parts.first().data;
    ExactValues::expectXml(part, dataset);
    for (const char* tag : {"7FE00010", "00420011"}) {
        const QString inJson = dataset[QLatin1String(tag)].toObject()[QStringLiteral("BulkDataURI")].toString();
        EXPECT_TRUE(inJson.startsWith(url(instance))) << tag << " " << inJson.toStdString();
        EXPECT_EQ(bulkDataUri(part, tag), inJson) << tag << "\n" << part.left(3000).toStdString();
    }
    EXPECT_FALSE(part.contains("uuid="));

    const HttpAnswer pixels = get(bulkDataUri(part, "7FE00010").mid(url(QString()).size()),
                                  {QStringLiteral("Accept: multipart/related; type=\"application/octet-stream\"")});
    EXPECT_EQ(pixels.status, 200);
}

// The icon's Pixel Data is named in JSON and XML alike by a URL of its own, which serves the icon's
// bytes; a value an explicit VR file kept as UN answers in its VR.
TEST_P(WadoMetadataValuesTest, NestedBulkDataHasItsOwnUrlAndLongValuesKeepTheirVr)
{
    const HttpAnswer json
        = get(instance + QStringLiteral("/metadata"), {QStringLiteral("Accept: application/dicom+json")});
    ASSERT_EQ(json.status, 200);
    const QJsonObject dataset = QJsonDocument::fromJson(json.body).array().at(0).toObject();
    const QJsonObject icon
        = dataset[QStringLiteral("00880200")].toObject()[QStringLiteral("Value")].toArray().at(0).toObject();
    const QString iconUrl = icon[QStringLiteral("7FE00010")].toObject()[QStringLiteral("BulkDataURI")].toString();
    EXPECT_EQ(iconUrl, url(instance + QStringLiteral("/bulk/00880200.0.7fe00010")));
    const HttpAnswer xml = get(instance + QStringLiteral("/metadata"),
                               {QStringLiteral("Accept: multipart/related; type=\"application/dicom+xml\"")});
    ASSERT_EQ(xml.status, 200);
    const Http::MultipartParser::Result xmlParts = partsOf(xml);
    ASSERT_TRUE(xmlParts.ok && xmlParts.parts.size() == 1);
    EXPECT_EQ(bulkDataUri(xmlParts.parts.first().data, "7FE00010", 2), iconUrl);

    const QString octets = QStringLiteral("Accept: multipart/related; type=\"application/octet-stream\"");
    const HttpAnswer pixels = get(iconUrl.mid(url(QString()).size()), {octets});
    ASSERT_EQ(pixels.status, 200);
    const Http::MultipartParser::Result parts = partsOf(pixels);
    ASSERT_TRUE(parts.ok && parts.parts.size() == 1);
    EXPECT_EQ(parts.parts.first().data, iconPixels);
    EXPECT_EQ(get(instance + QStringLiteral("/bulk/00880200.1.7fe00010"), {octets}).status, 404);
    EXPECT_EQ(get(instance + QStringLiteral("/bulk/00880200.x.7fe00010"), {octets}).status, 400);

    const QJsonObject doubles = dataset[QStringLiteral("00189079")].toObject();
    EXPECT_EQ(doubles[QStringLiteral("vr")].toString(), QStringLiteral("FD"));
    const QJsonArray values = doubles[QStringLiteral("Value")].toArray();
    ASSERT_EQ(values.size(), int(manyDoubles));
    EXPECT_EQ(values.at(int(manyDoubles) - 1).toDouble(), manyDoubles - 0.5);
    EXPECT_TRUE(xmlParts.parts.first().data.contains(R"(tag="00189079" vr="FD")"));
}

// DS and IS values in every form a stored object holds answer as numbers every strict JSON reader
// takes, in the metadata of the instance, its series and its study, and in searches at each level.
TEST_P(WadoMetadataValuesTest, DecimalAndIntegerFormsAnswerAsNumbersStrictReadersTake)
{
    const QString json = QStringLiteral("Accept: application/dicom+json");
    const QString metadata[]
        = {instance, QStringLiteral("/studies/1.2.41/series/1.2.41.1"), QStringLiteral("/studies/1.2.41")};
    for (const QString& path : metadata) {
        SCOPED_TRACE(path.toStdString());
        const HttpAnswer answer = get(path + QStringLiteral("/metadata"), {json});
        ASSERT_EQ(answer.status, 200);
        ExactValues::expectDecimalForms(answer.body);
        const QByteArray compact = QByteArray(answer.body).replace(' ', "").replace('\n', "");
        EXPECT_TRUE(compact.contains(R"("00101030":{"vr":"DS","Value":[5.0]})"));
    }
    const QString searches[]
        = {QStringLiteral("/studies?includefield=all"), QStringLiteral("/studies/1.2.41/series?includefield=all"),
           QStringLiteral("/studies/1.2.41/series/1.2.41.1/instances?includefield=all")};
    for (const QString& path : searches) {
        const HttpAnswer answer = get(path, {json});
        ASSERT_EQ(answer.status, 200) << path.toStdString();
        const QString problem = StrictJson::problem(answer.body);
        EXPECT_TRUE(problem.isEmpty()) << path.toStdString() << ": " << problem.toStdString();
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(WadoMetadataValuesTest);
