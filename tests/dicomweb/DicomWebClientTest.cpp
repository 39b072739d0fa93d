/*
 * Runs a DICOMweb server against two kinds of caller, the npm client started through node and
 * plain HTTP requests, and compares what they receive with objects stored beforehand.
 * storeFixtures fills the server and records the hashes of the native frames. The client tests
 * gather their calls, hand them to callEach as one batch and check the answers by position. Large
 * data is compared by hash or by its first bytes, since the node script reports these in its JSON
 * output. The tests are parameterized and run for the dialects of the base fixture.
 */
#include "WadoStoredObjectsTest.h"

#include "support/StoredPeers.h"
#include "dicom/records/AETitle.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "dimse/AETitlesCache.h"
#include "support/PixelImages.h"
#include "support/TestDatasets.h"
#include "support/TestPaths.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The study of the client's calls, one object in each series: a single-frame CT (1.2.9.1), three
// native frames (1.2.9.2), the same three frames in JPEG Lossless (1.2.9.3) and in JPEG 2000
// (1.2.9.4); and an MR study 1.2.10 of another patient.
const QString ctPath = QStringLiteral("/studies/1.2.9/series/1.2.9.1/instances/1.2.9.1.1");
const QString nativePath = QStringLiteral("/studies/1.2.9/series/1.2.9.2/instances/1.2.9.2.1");
const QString losslessPath = QStringLiteral("/studies/1.2.9/series/1.2.9.3/instances/1.2.9.3.1");
const QString j2kPath = QStringLiteral("/studies/1.2.9/series/1.2.9.4/instances/1.2.9.4.1");
constexpr Uint16 frameSide = 16;
// Two bytes for each sample: 16 * 16 * 2 = 512 bytes a frame.
constexpr int frameBytes = frameSide * frameSide * 2;

// Lower-case hex, as toHex writes it; the hashes are compared as text with those the node script
// prints, so both sides must use the same form.
QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What one call of the npm DICOMweb client printed: its result, or its error.
struct ClientAnswer {
    // Undefined when the call failed, and reading a member or element of it then gives empty
    // values and no crash.
    QJsonValue result;
    // Empty means success, so the tests check it before they look at the result.
    QString error;
    // Stays 0 when the output names no status, for example when node did not finish.
    int status = 0;
};

// Adds the client's fixtures and the calls through node to the stored-objects fixture. The objects
// are chosen so that the same three frames exist native, in JPEG Lossless and in JPEG 2000; one
// set of hashes then serves for native and decoded answers alike.
class DicomWebClientTest : public WadoStoredObjectsTest {
protected:
    void storeFixtures() override
    {
        // An ASSERT inside a helper only leaves that helper, so each call is wrapped to stop the
        // set-up at the first object that fails.
        ASSERT_NO_FATAL_FAILURE(store(TestDatasets::image({UID_CTImageStorage, "CT"}, "1.2.9.1.1"), "1.2.9", "1.2.9.1",
                                      EXS_LittleEndianExplicit, "-xe"));
        // The last two arguments belong together: the syntax the file is saved in and the switch
        // that proposes it, in the spelling of DCMTK's storescu (-xe explicit little endian, -xs
        // JPEG Lossless, -xv JPEG 2000 lossless).
        ASSERT_NO_FATAL_FAILURE(store(threeFrames("1.2.9.2.1"), "1.2.9", "1.2.9.2", EXS_LittleEndianExplicit, "-xe"));
        ASSERT_NO_FATAL_FAILURE(store(threeFrames("1.2.9.3.1"), "1.2.9", "1.2.9.3", EXS_JPEGProcess14SV1, "-xs"));
        ASSERT_NO_FATAL_FAILURE(store(threeFrames("1.2.9.4.1"), "1.2.9", "1.2.9.4", EXS_JPEG2000LosslessOnly, "-xv"));
        auto mr = TestDatasets::image({UID_MRImageStorage, "MR"}, "1.2.10.1.1");
        // A different patient ID and name keep this study apart from 1.2.9 in the patient's
        // attributes as well as in its UIDs.
        mr->putAndInsertString(DCM_PatientID, "PID0002");
        mr->putAndInsertString(DCM_PatientName, "Other^Bob");
        ASSERT_NO_FATAL_FAILURE(store(std::move(mr), "1.2.10", "1.2.10.1", EXS_LittleEndianExplicit, "-xe"));
        // Builds the image again instead of reading it from the server, so the expected hashes do
        // not depend on the code under test. This relies on threeFrames giving the same pixels
        // each time.
        const auto frames = threeFrames("1.2.9.2.1");
        const std::vector<Uint8> native = PixelImages::nativeBytes(*frames);
        const QByteArray all(reinterpret_cast<const char*>(native.data()), int(native.size()));
        // Frame i starts at i * 512, so the three slices begin at 0, 512 and 1024.
        for (int i = 0; i < 3; ++i)
            frameHashes << sha256(all.mid(i * frameBytes, frameBytes));
        // The client calls from 127.0.0.1 and stores too.
        const DbResult<int> id
            = storePeer(AETitle(-1, QStringLiteral("NODE"), QStringLiteral("127.0.0.1"), 0, false,
                                AERights::Find | AERights::Get | AERights::Store, static_cast<int>(AETitleType::Wado),
                                QString(), QString(), QString()));
        ASSERT_TRUE(id);
        // Must follow storePeer, so that the reload picks up the entry just added.
        peers.reload();
    }

    static std::unique_ptr<DcmDataset> threeFrames(const char* sopInstanceUid)
    {
        return TestDatasets::image(
            {UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage, "OT", frameSide, frameSide, 3}, sopInstanceUid);
    }

    // Gives the dataset its place in a study and series, converts it, saves it and sends the file
    // on to storeFile. The file is named after the series, so a second object in the same series
    // would overwrite the first one's file.
    void store(std::unique_ptr<DcmDataset> dataset, const char* studyUid, const char* seriesUid,
               E_TransferSyntax syntax, const char* proposal)
    {
        dataset->putAndInsertString(DCM_StudyInstanceUID, studyUid);
        dataset->putAndInsertString(DCM_SeriesInstanceUID, seriesUid);
        ASSERT_TRUE(TransferSyntaxConversion::convert(*dataset, syntax).good()) << seriesUid;
        const QString path = dir.filePath(QLatin1String(seriesUid) + QStringLiteral(".dcm"));
        // DcmFileFormat copies the dataset it is given by default, so the unique_ptr remains the
        // owner of the original and nothing is freed twice.
        DcmFileFormat file(dataset.get());
        // Saving names the syntax just converted to, because DCMTK can write encapsulated pixel
        // data only in a representation the dataset holds.
        ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), syntax).good());
        ASSERT_NO_FATAL_FAILURE(storeFile(path, QLatin1String(proposal)));
    }

    // One call of the npm client's method with the options, run by node.
    ClientAnswer call(const QString& method, const QJsonObject& options) const
    {
        // front() is valid because callEach returns one answer for each call, even when node
        // fails.
        return callEach({{method, options}}).front();
    }

    // Calls of the npm client (method and options), one after another by one run of node (a node
    // start costs more than most calls); one answer each.
    std::vector<ClientAnswer> callEach(const std::vector<std::pair<QString, QJsonObject>>& calls) const
    {
        const QString source = QString::fromLatin1(TestPaths::sourceDir);
        QProcess node;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Lets the script's require find the client package, which lies outside the script's own
        // folder tree.
        environment.insert(QStringLiteral("NODE_PATH"), source + QStringLiteral("/tests/peers/node_modules"));
        node.setProcessEnvironment(environment);
        // The script gets the server's address first, then two arguments for each call, the method
        // and its options as compact JSON. Two calls thus make six arguments, counting the script
        // itself.
        QStringList arguments{source + QStringLiteral("/tests/dicomweb/dicomweb_client_call.js"),
                              QStringLiteral("http://127.0.0.1:%1").arg(web->port())};
        for (const auto& [method, options] : calls)
            arguments << method << QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact));
        node.start(QStringLiteral("node"), arguments);
        std::vector<ClientAnswer> answers(calls.size());
        // The limit grows with the batch, one minute for each call: nine calls may take 540
        // seconds together.
        if (!node.waitForFinished(60000 * static_cast<int>(calls.size()))) {
            node.kill();
            // Waits for the killed process to end, so that the QProcess is not destroyed while its
            // child still runs.
            node.waitForFinished();
            // All answers get the error, since it is not known which call hung; no caller can
            // mistake an empty result for a good one.
            for (ClientAnswer& answer : answers)
                answer.error = QStringLiteral("node did not finish");
            return answers;
        }
        const QByteArray output = node.readAllStandardOutput();
        // Line i of the output belongs to call i. The trim removes the final newline, which would
        // otherwise give an extra empty line.
        const QList<QByteArray> lines = output.trimmed().split('\n');
        for (std::size_t i = 0; i < answers.size(); ++i) {
            // value() gives an empty array past the end of the list, so a script that stopped
            // early leaves its remaining calls with an empty object instead of an index out of
            // range.
            const QJsonObject printed = QJsonDocument::fromJson(lines.value(static_cast<int>(i))).object();
            ClientAnswer& answer = answers[i];
            // A line that is no JSON object usually means node itself failed, so its raw output
            // becomes the error text. Reading standard error empties it, so only the first such
            // answer carries that part.
            if (printed.isEmpty())
                answer.error = QString::fromUtf8(output + node.readAllStandardError());
            answer.result = printed.value(QStringLiteral("result"));
            // Appended, not assigned, so that raw output set just above is kept; a successful call
            // adds an empty string.
            answer.error += printed.value(QStringLiteral("error")).toString();
            answer.status = printed.value(QStringLiteral("status")).toInt();
        }
        return answers;
    }

    // The study is fixed to 1.2.9, so this serves only objects of that study.
    static QJsonObject instance(const char* series, const char* sop)
    {
        return {{QStringLiteral("studyInstanceUID"), QStringLiteral("1.2.9")},
                {QStringLiteral("seriesInstanceUID"), QLatin1String(series)},
                {QStringLiteral("sopInstanceUID"), QLatin1String(sop)}};
    }

    // Takes the options by value and returns the changed copy, so calls can be nested and the
    // caller's object stays as it was.
    static QJsonObject with(QJsonObject options, const QString& key, const QJsonValue& value)
    {
        options.insert(key, value);
        return options;
    }

    // Entry 0 is frame 1, because DICOM counts frames from one: a request for frames 1 and 3 is
    // compared with entries 0 and 2.
    QStringList frameHashes;  // of the three native frames
};

// The values of one tag over the DICOM JSON objects of a search.
QStringList valuesOf(const QJsonValue& results, const char* tag)
{
    QStringList values;
    // An object that lacks the tag adds an empty string instead of being skipped, so the
    // comparison with the expected list fails visibly.
    for (const QJsonValue& result : results.toArray())
        values << result[QLatin1String(tag)][QStringLiteral("Value")][0].toString();
    // Makes the comparison independent of the order in which the server lists its matches. The
    // order is that of text, so 1.2.10 comes before 1.2.9.
    values.sort();
    return values;
}

// Keeps the order of the parts, unlike valuesOf, because frames must come back in the order they
// were asked for.
QStringList hashesOf(const QJsonValue& parts)
{
    QStringList hashes;
    for (const QJsonValue& part : parts.toArray())
        hashes << part[QStringLiteral("sha256")].toString();
    return hashes;
}

}  // namespace

TEST_P(DicomWebClientTest, SearchesFindStudiesSeriesAndInstancesWithListsAndEmptyKeys)
{
    const auto studies = [](const QJsonObject& query) { return QJsonObject{{QStringLiteral("queryParams"), query}}; };
    // Written in text order to match the sorted list from valuesOf.
    const QStringList both{QStringLiteral("1.2.10"), QStringLiteral("1.2.9")};
    struct Case {
        const char* name;
        QString method;
        QJsonObject options;
        const char* tag;
        QStringList expected;
    };
    // A comma in a value separates alternatives, and any one of them may match: "CT,MR" finds both
    // studies, "MR" only 1.2.10. An empty key and a limit of "abc" restrict nothing, so they too
    // must give both studies and not an error.
    const std::vector<Case> cases{
        {"all studies", QStringLiteral("searchForStudies"), {}, "0020000D", both},
        {"a list of study UIDs", QStringLiteral("searchForStudies"),
         studies({{QStringLiteral("StudyInstanceUID"), QStringLiteral("1.2.9,1.2.10")}}), "0020000D", both},
        {"a list of modalities", QStringLiteral("searchForStudies"),
         studies({{QStringLiteral("ModalitiesInStudy"), QStringLiteral("CT,MR")}}), "0020000D", both},
        {"one modality",
         QStringLiteral("searchForStudies"),
         studies({{QStringLiteral("ModalitiesInStudy"), QStringLiteral("MR")}}),
         "0020000D",
         {QStringLiteral("1.2.10")}},
        {"an empty key", QStringLiteral("searchForStudies"), studies({{QStringLiteral("PatientName"), QString()}}),
         "0020000D", both},
        {"a limit that is no number", QStringLiteral("searchForStudies"),
         studies({{QStringLiteral("limit"), QStringLiteral("abc")}}), "0020000D", both},
        {"series of a study",
         QStringLiteral("searchForSeries"),
         {{QStringLiteral("studyInstanceUID"), QStringLiteral("1.2.9")}},
         "0020000E",
         {QStringLiteral("1.2.9.1"), QStringLiteral("1.2.9.2"), QStringLiteral("1.2.9.3"), QStringLiteral("1.2.9.4")}},
        {"instances of a list of series",
         QStringLiteral("searchForInstances"),
         studies({{QStringLiteral("SeriesInstanceUID"), QStringLiteral("1.2.9.1,1.2.10.1")}}),
         "00080018",
         {QStringLiteral("1.2.10.1.1"), QStringLiteral("1.2.9.1.1")}},
    };
    // The cases, then the instances of a study.
    std::vector<std::pair<QString, QJsonObject>> calls;
    for (const Case& c : cases)
        calls.emplace_back(c.method, c.options);
    // Appended last, so that the answers to the table's cases keep the same index as the cases and
    // this one is found at the back.
    calls.emplace_back(QStringLiteral("searchForInstances"),
                       QJsonObject{{QStringLiteral("studyInstanceUID"), QStringLiteral("1.2.9")}});
    const std::vector<ClientAnswer> answers = callEach(calls);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(answers[i].error.isEmpty()) << answers[i].error.toStdString();
        EXPECT_EQ(valuesOf(answers[i].result, cases[i].tag), cases[i].expected);
    }
    // Number of Frames only where the object has one.
    const ClientAnswer& instances = answers.back();
    // Study 1.2.9 has four series of one object each.
    ASSERT_EQ(instances.result.toArray().size(), 4);
    for (const QJsonValue& found : instances.result.toArray()) {
        const QString uid = found[QStringLiteral("00080018")][QStringLiteral("Value")][0].toString();
        // The CT object has a single frame and no such attribute, so its entry must leave the tag
        // out entirely; the other three must give 3.
        if (uid == QLatin1String("1.2.9.1.1"))
            EXPECT_FALSE(found.toObject().contains(QStringLiteral("00280008")));
        else
            EXPECT_EQ(found[QStringLiteral("00280008")][QStringLiteral("Value")][0].toInt(), 3) << uid.toStdString();
    }
}

TEST_P(DicomWebClientTest, RetrievesInstancesFramesMetadataAndPictures)
{
    QFile stored(storedFile(QStringLiteral("1.2.9.1.1")));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // These are the bytes as the server keeps them, so the retrieved instance must match the file
    // exactly and not just in its attributes.
    const QByteArray storedBytes = stored.readAll();
    const QJsonObject ct = instance("1.2.9.1", "1.2.9.1.1");
    const QJsonArray firstAndThird{1, 3};
    struct Case {
        const char* name;
        QString method;
        QJsonObject options;
        // The checks capture the test's locals by reference, which holds because they run before
        // the test returns.
        std::function<void(const QJsonValue&)> check;
    };
    const std::vector<Case> cases{
        {"the stored instance", QStringLiteral("retrieveInstance"), ct,
         [&](const QJsonValue& result) {
             EXPECT_EQ(result[QStringLiteral("sha256")].toString(), sha256(storedBytes));
         }},
        {"two of three native frames, each a part of its own", QStringLiteral("retrieveInstanceFrames"),
         with(instance("1.2.9.2", "1.2.9.2.1"), QStringLiteral("frameNumbers"), firstAndThird),
         [&](const QJsonValue& result) {
             // Two hashes in this order show that the frames came as separate parts, with frame 2
             // left out.
             EXPECT_EQ(hashesOf(result), (QStringList{frameHashes[0], frameHashes[2]}));
         }},
        {"JPEG Lossless frames decoded for a client asking for native ones", QStringLiteral("retrieveInstanceFrames"),
         with(instance("1.2.9.3", "1.2.9.3.1"), QStringLiteral("frameNumbers"), firstAndThird),
         [&](const QJsonValue& result) {
             // The compression is lossless, so the decoded frames must have the very hashes of the
             // native ones.
             EXPECT_EQ(hashesOf(result), (QStringList{frameHashes[0], frameHashes[2]}));
         }},
        {"a JPEG 2000 frame as it is stored", QStringLiteral("retrieveInstanceFrames"),
         with(with(instance("1.2.9.4", "1.2.9.4.1"), QStringLiteral("frameNumbers"), QJsonArray{2}),
              QStringLiteral("mediaTypes"),
              QJsonArray{QJsonObject{{QStringLiteral("mediaType"), QStringLiteral("image/jp2")}}}),
         [&](const QJsonValue& result) {
             ASSERT_EQ(result.toArray().size(), 1);
             // The frame is a bare codestream; a JP2 file would begin with a signature box
             // instead, although the media type is image/jp2.
             EXPECT_EQ(result[0][QStringLiteral("head")].toString(), QStringLiteral("ff4fff51"));  // SOC, SIZ
         }},
        {"metadata whose BulkDataURI gives the pixel data", QStringLiteral("metadataPixelData"), ct,
         [&](const QJsonValue& result) {
             // Letter case is ignored because the tag in the address has hex digits, and E and F
             // may be written either way.
             EXPECT_TRUE(result[QStringLiteral("BulkDataURI")].toString().endsWith(
                 ctPath + QStringLiteral("/bulk/7FE00010"), Qt::CaseInsensitive))
                 << result[QStringLiteral("BulkDataURI")].toString().toStdString();
             ASSERT_EQ(result[QStringLiteral("parts")].toArray().size(), 1);
             // The size of the CT image's pixel data: 64 rows by 64 columns of two bytes, 8192 in
             // all.
             EXPECT_EQ(result[QStringLiteral("parts")][0][QStringLiteral("size")].toInt(), 64 * 64 * 2);
         }},
        {"a rendered instance without media types", QStringLiteral("retrieveInstanceRendered"), ct,
         [&](const QJsonValue& result) {
             ASSERT_EQ(result.toArray().size(), 1);
             // ffd8ff opens a JPEG stream, so JPEG is what a client gets when it names no type.
             EXPECT_TRUE(result[0][QStringLiteral("head")].toString().startsWith(QStringLiteral("ffd8ff")));
         }},
    };
    std::vector<std::pair<QString, QJsonObject>> calls;
    for (const Case& c : cases)
        calls.emplace_back(c.method, c.options);
    const std::vector<ClientAnswer> answers = callEach(calls);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const ClientAnswer& answer = answers[i];
        ASSERT_TRUE(answer.error.isEmpty()) << answer.error.toStdString() << " " << answer.status;
        // An ASSERT inside a check only leaves that lambda, so the cases after it are still
        // examined.
        cases[i].check(answer.result);
    }
}

TEST_P(DicomWebClientTest, StoresInstancesWithoutAnAcceptHeader)
{
    // Study 1.2.11 is not among the fixtures, so the search below can find it only through this
    // upload.
    auto dataset = TestDatasets::image({UID_CTImageStorage, "CT"}, "1.2.11.1.1");
    dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.11");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, "1.2.11.1");
    const QString path = dir.filePath(QStringLiteral("stow.dcm"));
    ASSERT_TRUE(TestDatasets::save(*dataset, path));
    const ClientAnswer stored
        = call(QStringLiteral("storeInstances"), {{QStringLiteral("datasetFiles"), QJsonArray{path}}});
    ASSERT_TRUE(stored.error.isEmpty()) << stored.error.toStdString() << " " << stored.status;
    // Searching afterwards shows that the object was not just accepted but can also be found.
    const ClientAnswer found = call(
        QStringLiteral("searchForInstances"),
        {{QStringLiteral("queryParams"), QJsonObject{{QStringLiteral("StudyInstanceUID"), QStringLiteral("1.2.11")}}}});
    // A failed search needs no check of its own: its undefined result gives an empty list, which
    // differs from the expected one.
    EXPECT_EQ(valuesOf(found.result, "00080018"), QStringList{QStringLiteral("1.2.11.1.1")});
}

// The same faults as a plain HTTP client meets them.
TEST_P(DicomWebClientTest, PlainRequestsGetTheDefaultTypeOrATruthfulLabel)
{
    // A header line without a value stands for a client that states no preference; the cases that
    // use it expect the server's default type.
    const QString noAccept = QStringLiteral("Accept:");
    const QString jp2 = QStringLiteral("Accept: multipart/related; type=\"image/jp2\"");
    const QString jpegParts = QStringLiteral("Accept: multipart/related; type=\"image/jpeg\"");
    struct Case {
        QString path;
        QString accept;
        int status;
        QString type;  // of the answer, or of its first part when it ends with "; transfer-syntax=..."
    };
    // The last case asks for image/jp2 together with explicit little endian, a syntax for
    // uncompressed data; the two contradict each other, so the answer is 406 and not a part with a
    // label that does not fit its bytes. The JPEG Lossless frame keeps the label
    // 1.2.840.10008.1.2.4.70 under image/jpeg, so the client can tell it from baseline JPEG.
    const std::vector<Case> cases{
        {QStringLiteral("/studies"), noAccept, 200, QStringLiteral("application/dicom+json")},
        {ctPath + QStringLiteral("/metadata"), noAccept, 200, QStringLiteral("application/dicom+json")},
        {ctPath + QStringLiteral("/rendered"), noAccept, 200, QStringLiteral("image/jpeg")},
        {ctPath + QStringLiteral("/rendered"), QStringLiteral("Accept: image/jpeg"), 200, QStringLiteral("image/jpeg")},
        {nativePath + QStringLiteral("/frames/1,3"), noAccept, 200,
         QStringLiteral("application/octet-stream; transfer-syntax=1.2.840.10008.1.2.1")},
        {losslessPath + QStringLiteral("/frames/2"), jpegParts, 200,
         QStringLiteral("image/jpeg; transfer-syntax=1.2.840.10008.1.2.4.70")},
        {j2kPath + QStringLiteral("/frames/2"), jp2, 200,
         QStringLiteral("image/jp2; transfer-syntax=1.2.840.10008.1.2.4.90")},
        // Native frames compressed for a client that asks for JPEG 2000.
        {nativePath + QStringLiteral("/frames/1"), jp2, 200,
         QStringLiteral("image/jp2; transfer-syntax=1.2.840.10008.1.2.4.90")},
        {j2kPath + QStringLiteral("/frames/1"), jp2 + QStringLiteral("; transfer-syntax=1.2.840.10008.1.2.1"), 406,
         QString()},
    };
    for (const Case& c : cases) {
        const std::string label = c.path.toStdString() + " " + c.accept.toStdString();
        const HttpAnswer answer = get(c.path, {c.accept});
        EXPECT_EQ(answer.status, c.status) << label;
        // A refused request has no type to compare, so its status is all that counts.
        if (c.status != 200)
            continue;
        const QString type = answer.header(QStringLiteral("content-type"));
        // An expected type without a transfer syntax describes the whole answer, and its header
        // must match exactly.
        if (!c.type.contains(QStringLiteral("transfer-syntax"))) {
            EXPECT_EQ(type, c.type) << label;
            continue;
        }
        const Http::MultipartParser::Result parts = partsOf(answer);
        ASSERT_TRUE(parts.ok && !parts.parts.isEmpty()) << label;
        // The outer header names only the media type, up to the first semicolon: "image/jp2;
        // transfer-syntax=..." is expected there as type=image/jp2, without quotes.
        EXPECT_TRUE(
            type.startsWith(QStringLiteral("multipart/related; type=") + c.type.section(QLatin1Char(';'), 0, 0)))
            << label << " " << type.toStdString();
        // The transfer syntax stands in the header of the part, and each part must carry it, as
        // with the two parts of frames 1,3.
        for (const Http::MultipartPart& part : parts.parts)
            EXPECT_EQ(Http::Headers::value(part.headers, QStringLiteral("content-type")), c.type) << label;
    }
    // Several rendered frames stay multipart, one part each, whatever the client named.
    const HttpAnswer frames = get(nativePath + QStringLiteral("/rendered"), {QStringLiteral("Accept: image/jpeg")});
    EXPECT_EQ(frames.status, 200);
    const Http::MultipartParser::Result pictures = partsOf(frames);
    ASSERT_TRUE(pictures.ok);
    // One part for each of the three frames, although the client asked for plain image/jpeg.
    EXPECT_EQ(pictures.parts.size(), 3);
    // The stored frames are 16 by 16, so the rendered picture has been enlarged to 150 by 150.
    EXPECT_EQ(QImage::fromData(pictures.parts.first().data).size(), QSize(150, 150));
}

INSTANTIATE_FOR_BOTH_DIALECTS(DicomWebClientTest);
