#include "ExactValues.h"
#include "WadoStoredObjectsTest.h"

#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

const QString instance = QStringLiteral("/studies/1.2.41/series/1.2.41.1/instances/1.2.41.1.1");

// A CT image of the study 1.2.41 stored through the store service, with the exact values and an
// encapsulated document besides its pixel data.
class WadoMetadataValuesTest : public WadoStoredObjectsTest {
protected:
    void storeFixtures() override
    {
        std::unique_ptr<DcmDataset> ct = TestDatasets::image({UID_CTImageStorage, "CT"}, "1.2.41.1.1");
        ct->putAndInsertString(DCM_StudyInstanceUID, "1.2.41");
        ct->putAndInsertString(DCM_SeriesInstanceUID, "1.2.41.1");
        ASSERT_NO_FATAL_FAILURE(ExactValues::put(*ct));
        const Uint8 document[] = {'%', 'P', 'D', 'F'};
        ASSERT_TRUE(ct->putAndInsertUint8Array(DCM_EncapsulatedDocument, document, sizeof document).good());
        const QString path = dir.filePath(QStringLiteral("ct.dcm"));
        ASSERT_TRUE(TestDatasets::save(*ct, path));
        ASSERT_NO_FATAL_FAILURE(storeFile(path, QStringLiteral("-xe")));
    }
};

// The uri of the BulkData element of a top-level attribute, found by its tag.
QString bulkDataUri(const QByteArray& document, const char* tag)
{
    QXmlStreamReader reader(document);
    QString attribute;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("DicomAttribute"))
            attribute = reader.attributes().value(QStringLiteral("tag")).toString();
        else if (reader.name() == QLatin1String("BulkData") && attribute == QLatin1String(tag))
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

INSTANTIATE_FOR_BOTH_DIALECTS(WadoMetadataValuesTest);
