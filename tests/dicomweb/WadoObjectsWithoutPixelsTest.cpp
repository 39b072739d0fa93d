#include "WadoStoredObjectsTest.h"

#include "support/DocumentObjects.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Study 1.2.31: a report in series 1 in front of a CT in series 2, both of a patient whose name is
// written in ISO 2022 IR 87 (Japanese). Study 1.2.32: a report, a 12-lead ECG and an RT plan, none
// of them with pixel data.
const QString pixellessMixedStudy = QStringLiteral("/studies/1.2.31");
const QString pixellessMixedReport = QStringLiteral("/studies/1.2.31/series/1.2.31.1/instances/1.2.31.1.1");
const QString pixellessMixedCt = QStringLiteral("/studies/1.2.31/series/1.2.31.2/instances/1.2.31.2.1");
const QString pixellessObjectsStudy = QStringLiteral("/studies/1.2.32");
const QString pixellessReport = QStringLiteral("/studies/1.2.32/series/1.2.32.1/instances/1.2.32.1.1");
const QString pixellessEcg = QStringLiteral("/studies/1.2.32/series/1.2.32.2/instances/1.2.32.2.1");
const QString pixellessPlan = QStringLiteral("/studies/1.2.32/series/1.2.32.3/instances/1.2.32.3.1");

const char* const pixellessJapaneseCharacterSet = "\\ISO 2022 IR 87";
const char* const pixellessYamadaIso2022
    = "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B";
const char* const pixellessChestIso2022 = "\x1b$B6;It\x1b(B";  // in a sequence item
// Line and page: a form feed may stand in a long text, but XML can't hold one.
const char* const pixellessPagedComment = "line\fpage";

const QString pixellessAnyJpeg = QStringLiteral("Accept: image/jpeg");
const QString pixellessOctets = QStringLiteral("Accept: multipart/related; type=\"application/octet-stream\"");

QString pixellessWadoUri(const QString& path)
{
    const QStringList uids = path.split(QLatin1Char('/'));
    return QStringLiteral("/?requestType=WADO&studyUID=%1&seriesUID=%2&objectUID=%3").arg(uids[2], uids[4], uids[6]);
}

std::unique_ptr<DcmDataset> pixellessObject(const char* sopClassUid, const char* modality, const char* studyUid,
                                            const char* seriesUid, const char* sopInstanceUid)
{
    auto dataset = DocumentObjects::structuredReport({studyUid, seriesUid, sopInstanceUid});
    dataset->putAndInsertString(DCM_SOPClassUID, sopClassUid);
    dataset->putAndInsertString(DCM_Modality, modality);
    return dataset;
}

// Four samples of one channel.
std::unique_ptr<DcmDataset> pixellessElectrocardiogram()
{
    auto dataset = pixellessObject(UID_TwelveLeadECGWaveformStorage, "ECG", "1.2.32", "1.2.32.2", "1.2.32.2.1");
    DcmItem* waveform = nullptr;
    dataset->findOrCreateSequenceItem(DCM_WaveformSequence, waveform, 0);
    waveform->putAndInsertUint16(DCM_NumberOfWaveformChannels, 1);
    waveform->putAndInsertUint32(DCM_NumberOfWaveformSamples, 4);
    waveform->putAndInsertString(DCM_SamplingFrequency, "500");
    waveform->putAndInsertUint16(DCM_WaveformBitsAllocated, 16);
    waveform->putAndInsertString(DCM_WaveformSampleInterpretation, "SS");
    const Uint16 samples[4] = {0, 100, 200, 100};
    waveform->putAndInsertUint16Array(DCM_WaveformData, samples, 4);
    return dataset;
}

void pixellessPutJapanesePatient(DcmDataset& dataset)
{
    dataset.putAndInsertString(DCM_SpecificCharacterSet, pixellessJapaneseCharacterSet);
    dataset.putAndInsertString(DCM_PatientID, "P31");
    dataset.putAndInsertString(DCM_PatientName, pixellessYamadaIso2022);
}

// Texts of a Native DICOM Model document by their place: the tag of the innermost attribute, then
// the elements below it ("00100010/PersonName/Ideographic/FamilyName"); the reader's error, if any.
struct NativeModelTexts {
    QMap<QString, QString> texts;
    QString error;
};

NativeModelTexts readNativeModelTexts(const QByteArray& document)
{
    NativeModelTexts read;
    QXmlStreamReader reader(document);
    QStringList place;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            place << (reader.name() == QLatin1String("DicomAttribute")
                          ? reader.attributes().value(QStringLiteral("tag")).toString()
                          : reader.name().toString());
        } else if (reader.isEndElement()) {
            place.removeLast();
        } else if (reader.isCharacters() && !reader.isWhitespace()) {
            int attribute = int(place.size()) - 1;
            while (attribute > 0 && place.at(attribute).size() != 8)
                --attribute;
            read.texts[place.mid(attribute).join(QLatin1Char('/'))] += reader.text().toString();
        }
    }
    if (reader.hasError())
        read.error = reader.errorString();
    return read;
}

class WadoObjectsWithoutPixelsTest : public WadoStoredObjectsTest {
protected:
    void storeFixtures() override
    {
        auto mixedReportObject = pixellessObject(UID_BasicTextSRStorage, "SR", "1.2.31", "1.2.31.1", "1.2.31.1.1");
        pixellessPutJapanesePatient(*mixedReportObject);
        auto ct = TestDatasets::image({UID_CTImageStorage, "CT"}, "1.2.31.2.1");
        ct->putAndInsertString(DCM_StudyInstanceUID, "1.2.31");
        ct->putAndInsertString(DCM_SeriesInstanceUID, "1.2.31.2");
        ct->putAndInsertString(DCM_SeriesNumber, "2");
        pixellessPutJapanesePatient(*ct);
        ct->putAndInsertString(DCM_ImageComments, pixellessPagedComment);
        DcmItem* request = nullptr;
        ct->findOrCreateSequenceItem(DCM_RequestAttributesSequence, request, 0);
        request->putAndInsertString(DCM_RequestedProcedureDescription, pixellessChestIso2022);
        std::vector<std::unique_ptr<DcmDataset>> objects;
        objects.push_back(std::move(mixedReportObject));
        objects.push_back(std::move(ct));
        objects.push_back(pixellessObject(UID_BasicTextSRStorage, "SR", "1.2.32", "1.2.32.1", "1.2.32.1.1"));
        objects.push_back(pixellessElectrocardiogram());
        objects.push_back(pixellessObject(UID_RTPlanStorage, "RTPLAN", "1.2.32", "1.2.32.3", "1.2.32.3.1"));
        // One association for all of them.
        const QString folder = dir.filePath(QStringLiteral("objects"));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (std::size_t i = 0; i < objects.size(); ++i)
            ASSERT_TRUE(DocumentObjects::save(*objects[i], folder + QStringLiteral("/object%1.dcm").arg(i))) << i;
        ASSERT_NO_FATAL_FAILURE(storeFile(folder, QStringLiteral("+sd")));
        ASSERT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")).toInt(), 5);
    }
};

}  // namespace

// Each answer is the picture of the mixed study's CT, a refusal whose text says why, or an object
// asked for as it is.
TEST_P(WadoObjectsWithoutPixelsTest, PicturesComeOfImagesOnlyAndAnonymousCopiesAreRefused)
{
    const QString noPixels = QStringLiteral("pixel data");
    const QString anyType = QStringLiteral("Accept: */*");
    struct Case {
        QString path;
        QString accept;
        int status;
        QString reason;  // a text of the refusal's body; the type of an answer with status 200
    };
    std::vector<Case> cases;
    for (const QString& object : {pixellessReport, pixellessEcg, pixellessPlan, pixellessMixedReport}) {
        const QString uri = pixellessWadoUri(object);
        cases.push_back({uri + QStringLiteral("&contentType=image/jpeg"), anyType, 406, noPixels});
        cases.push_back({uri + QStringLiteral("&contentType=image/png"), anyType, 406, noPixels});
        cases.push_back({uri + QStringLiteral("&contentType=image/jpeg&frameNumber=2"), anyType, 406, noPixels});
        cases.push_back({object + QStringLiteral("/thumbnail"), pixellessAnyJpeg, 406, noPixels});
        cases.push_back({object + QStringLiteral("/rendered"), pixellessAnyJpeg, 404, noPixels});
        cases.push_back({object + QStringLiteral("/frames/1/rendered"), pixellessAnyJpeg, 404, noPixels});
        cases.push_back({object + QStringLiteral("/frames/1/thumbnail"), pixellessAnyJpeg, 404, noPixels});
        cases.push_back({object + QStringLiteral("/frames/1"), pixellessOctets, 404, noPixels});
        // Asked for no picture, the object comes as it is.
        cases.push_back({uri, anyType, 200, QStringLiteral("application/dicom")});
    }
    cases.push_back({pixellessObjectsStudy + QStringLiteral("/thumbnail"), pixellessAnyJpeg, 406, noPixels});
    cases.push_back(
        {pixellessObjectsStudy + QStringLiteral("/series/1.2.32.2/thumbnail"), pixellessAnyJpeg, 406, noPixels});
    cases.push_back({pixellessObjectsStudy + QStringLiteral("/rendered"), pixellessAnyJpeg, 404, noPixels});
    // The report in front of the CT doesn't stand for the study; every frame of it is the CT's one.
    for (const QString& resource :
         {QStringLiteral("/thumbnail"), QStringLiteral("/series/1.2.31.2/thumbnail"), QStringLiteral("/rendered")})
        cases.push_back({pixellessMixedStudy + resource, pixellessAnyJpeg, 200, QStringLiteral("image/jpeg")});
    // The server doesn't de-identify: nothing is sent to a client that asked for no identity.
    const QString deIdentify = QStringLiteral("de-identify");
    for (const QString& query :
         {QStringLiteral("&anonymize=yes"), QStringLiteral("&anonymize=yes&contentType=image/jpeg"),
          QStringLiteral("&contentType=application/dicom&anonymize=yes")})
        cases.push_back({pixellessWadoUri(pixellessMixedCt) + query, anyType, 400, deIdentify});
    cases.push_back({pixellessWadoUri(pixellessReport) + QStringLiteral("&anonymize=yes"), anyType, 400, deIdentify});

    const std::vector<HttpAnswer> answers = getEachCase(cases);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const HttpAnswer& answer = answers[n];
        const std::string label = c.path.toStdString();
        EXPECT_EQ(answer.status, c.status) << label;
        const QString type = answer.header(QStringLiteral("content-type"));
        if (c.status != 200) {
            EXPECT_TRUE(type.startsWith(QStringLiteral("text/plain"))) << label;
            EXPECT_TRUE(QString::fromUtf8(answer.body).contains(c.reason))
                << label << ": " << answer.body.toStdString();
        } else if (c.reason == QLatin1String("image/jpeg")) {
            EXPECT_EQ(type, c.reason) << label;
            EXPECT_EQ(QImage::fromData(answer.body).size(), QSize(150, 150)) << label;
        } else {
            EXPECT_EQ(type, c.reason) << label;
            EXPECT_EQ(answer.body.mid(128, 4), QByteArray("DICM")) << label;
        }
    }
}

TEST_P(WadoObjectsWithoutPixelsTest, MetadataTextIsUtf8WhateverTheStoredCharacterSet)
{
    const QString yamada = QString::fromUtf8("\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e");  // 山田^太郎
    const QString chest = QString::fromUtf8("\xe8\x83\xb8\xe9\x83\xa8");  // 胸部

    const HttpAnswer json
        = get(pixellessMixedCt + QStringLiteral("/metadata"), {QStringLiteral("Accept: application/dicom+json")});
    ASSERT_EQ(json.status, 200);
    EXPECT_FALSE(json.body.contains('\x1b'));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.body, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject object = document.array().at(0).toObject();
    const auto firstValue = [](const QJsonObject& item, const char* tag) {
        return item.value(QLatin1String(tag)).toObject().value(QStringLiteral("Value")).toArray().at(0);
    };
    EXPECT_EQ(firstValue(object, "00080005").toString(), QStringLiteral("ISO_IR 192"));
    const QJsonObject name = firstValue(object, "00100010").toObject();
    EXPECT_EQ(name.value(QStringLiteral("Alphabetic")).toString(), QStringLiteral("Yamada^Tarou"));
    EXPECT_EQ(name.value(QStringLiteral("Ideographic")).toString(), yamada);
    EXPECT_EQ(firstValue(firstValue(object, "00400275").toObject(), "00321060").toString(), chest);
    EXPECT_EQ(firstValue(object, "00204000").toString(), QString::fromLatin1(pixellessPagedComment));

    const HttpAnswer xml = get(pixellessMixedCt + QStringLiteral("/metadata"),
                               {QStringLiteral("Accept: multipart/related; type=\"application/dicom+xml\"")});
    ASSERT_EQ(xml.status, 200);
    const Http::MultipartParser::Result parts = partsOf(xml);
    ASSERT_TRUE(parts.ok && parts.parts.size() == 1);
    const NativeModelTexts read = readNativeModelTexts(parts.parts.first().data);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.texts.value(QStringLiteral("00080005/Value")), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(read.texts.value(QStringLiteral("00100010/PersonName/Ideographic/FamilyName")),
              yamada.section(QLatin1Char('^'), 0, 0));
    EXPECT_EQ(read.texts.value(QStringLiteral("00100010/PersonName/Ideographic/GivenName")),
              yamada.section(QLatin1Char('^'), 1, 1));
    EXPECT_EQ(read.texts.value(QStringLiteral("00321060/Value")), chest);
    EXPECT_EQ(read.texts.value(QStringLiteral("00204000/Value")),
              QStringLiteral("line") + QChar(QChar::ReplacementCharacter) + QStringLiteral("page"));
}

INSTANTIATE_FOR_BOTH_DIALECTS(WadoObjectsWithoutPixelsTest);
