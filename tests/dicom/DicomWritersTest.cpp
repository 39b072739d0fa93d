/*
 * Writes many small data sets as DICOM JSON and XML and compares the text with DCMTK's, with texts
 * spelt out in the tests, or JSON with XML; the last test measures how the time grows with the
 * number of values. The tables supply Builders, which datasetOf turns into files, and Writers,
 * which run either DCMTK or the writer under test by a flag. writtenBy runs a Writer on a copy,
 * corrected adapts DCMTK's text where a difference is wanted, and expectTheToolkitsOutput drives
 * the combinations. A value added to valuesByVr reaches these comparisons without further code.
 */
#include "dicom/web/BulkDataJsonUri.h"
#include "dicom/web/DicomJsonWriter.h"
#include "dicom/web/DicomXmlWriter.h"
#include "support/FloatingEdgeValues.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcjson.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The writers must give the toolkit's own output byte for byte: each case is written by the
// toolkit and by the writer, on data sets built alike, and the two texts compared.

namespace {

using namespace std::string_literals;

// Carries values of any VR, whatever the dictionary says of the tag. Several tests spell out its
// JSON key, 00181030, so the two must change together.
const DcmTagKey publicTag(0x0018, 0x1030);
// Element 0010 of an odd group reserves the elements 1000 to 10FF of that group for its creator;
// privateTag, element 1001, lies in that block.
const DcmTagKey privateCreator(0x0009, 0x0010);
const DcmTagKey privateTag(0x0009, 0x1001);

// Each string holds a whole element, with backslashes between its values; for UN it holds the raw
// bytes.
struct VrValues {
    DcmEVR vr;
    std::vector<std::string> values;
};

// Texts with one value, several, empty ones, padding and characters JSON and XML escape.
const std::vector<std::string> texts{
    "", "A1", "A1\\B2\\C3", " A1 \\ B2 \\", "\\", "  ", "a\"b\\c<d>&e\x01\\f\\\\g'", "M\xc3\xbcller\\\xc3\x85"};

// The texts are copied in at static initialisation, so their definition must stay above this
// table. Strings with an embedded NUL need the s suffix, or they would end at the NUL. The second
// FD string is also the key of two corrections, by way of its case name.
const std::vector<VrValues> valuesByVr{
    {EVR_AE, texts},
    {EVR_AS, {"", "030Y", "030Y\\ 12M \\", "\\"}},
    {EVR_CS, texts},
    {EVR_DA, {"", "20240101", "20240101\\ 20240102 \\\\2024", " "}},
    {EVR_DS, {"", "1.5", "1.5\\-2e3\\ 3 \\abc\\+4\\.5\\\\1E+02\\ \\0.0000001", "NaN\\1,5", "\\"}},
    {EVR_DT, {"", "20240101120000.5+0100", "2024\\ 202401 \\"}},
    {EVR_IS, {"", "7", "1\\-2\\ 3\\x\\+0004\\\\2147483648\\-00", "1.0\\ "}},
    {EVR_LO, texts},
    {EVR_LT, {"", "line one\\line two \r\n\ttab ", " "}},
    {EVR_PN,
     {"", "Doe^John", "Doe^John\\Smith^Jane^^Dr.^Jr.=Ideo^Gr=Phon^Et\\^^\\==X", "A^B==C\\=Only^Ideo\\ Doe ^ John ",
      "a<b&c>^\"q\"\\A=B=C=D\\\\M\xc3\xbcller^J\xc3\xbcrgen=\xe5\xb1\xb1\xe7\x94\xb0",
      "^John\\Doe^^^^\\Doe^ ^Jo\\A=B=C=D=E\\A==\\==\\=B\\A = B \\A^B^C^D^E^F\\A\x01B", "\\\\", "^^\\^^", "A\\",
      " Doe\\ ", "Do\0e^J\\Smith"s, "Doe^Jo", "^^=B\\A^^=^C"}},
    {EVR_SH, texts},
    {EVR_ST, {"", "a\\b <c> ", "\x01"}},
    {EVR_TM, {"", "120000", "120000.5\\ 0101 \\\\23"}},
    {EVR_UC, texts},
    {EVR_UI, {"", "1.2.3", "1.2.3\0\\1.2.4 \\\\1.2.5\0"s}},
    {EVR_UR, {"", "http://host/a\\b c "}},
    {EVR_UT, {"", "x\\y\\z ", "\xc3\xa4"}},
    {EVR_US, {"", "1", "1\\2\\65535"}},
    {EVR_SS, {"", "-1\\2\\-32768"}},
    {EVR_UL, {"", "4294967295\\0"}},
    {EVR_SL, {"", "-2147483648\\5"}},
    {EVR_FL, {"", "1.5\\-2.25\\0"}},
    {EVR_FD, {"", "1.5\\1e300\\-0\\0.1"}},
    {EVR_SV, {"", "-9007199254740993\\5\\9007199254740991"}},
    {EVR_UV, {"", "18446744073709551615\\7"}},
    {EVR_AT, {"", "(0010,0010)", "(0010,0010)\\(0020,000D)\\(0009,1001)"}},
    {EVR_OB, {"", "01\\FF\\00"}},
    {EVR_OW, {"", "0102\\FFFF"}},
    {EVR_OF, {"", "1.5\\2"}},
    {EVR_OD, {"", "1.5\\-3"}},
    {EVR_OL, {"", "1\\2"}},
    {EVR_OV, {"", "1\\2"}},
    {EVR_UN, {"", "\x01\x02\x03\\"}},
};

// UN takes its bytes as they are, every other VR its value as text.
void putValue(DcmItem& item, const DcmTag& tag, const std::string& value)
{
    // The element belongs to the unique_ptr until the data set has taken it, so an assertion that
    // returns early frees it.
    DcmElement* created = nullptr;
    ASSERT_TRUE(DcmItem::newDicomElementWithVR(created, tag).good());
    std::unique_ptr<DcmElement> element(created);
    // The length is passed along, so a NUL inside a value reaches the element instead of ending
    // the text.
    const OFCondition put = tag.getEVR() == EVR_UN
        ? element->putUint8Array(reinterpret_cast<const Uint8*>(value.data()), value.size())
        : element->putString(value.data(), Uint32(value.size()));
    // A failed ASSERT returns from this function only; a caller that must stop too wraps the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(put.good()) << tag.getVRName() << " " << value;
    // The second argument lets the new element replace one with the same tag. On success the item
    // owns the element.
    ASSERT_TRUE(item.insert(element.get(), true).good());
    // Given up only after the insertion succeeded; without this the element would be deleted
    // twice.
    element.release();
}

using Builder = std::function<void(DcmDataset&)>;

// A case's value at the top level, as a private element and in the second item of a sequence.
Builder elementCase(DcmEVR vr, const std::string& value)
{
    // The captures are copies, because the Builder runs long after the arguments of this call are
    // gone.
    return [vr, value](DcmDataset& dataset) {
        putValue(dataset, DcmTag(publicTag, DcmVR(vr)), value);
        // The creator element goes in before the private element, and the tag below carries the
        // same name, so the private element belongs to a reserved block.
        dataset.putAndInsertString(privateCreator, "WRITERS TEST");
        DcmTag privateOne(privateTag, DcmVR(vr));
        privateOne.setPrivateCreator("WRITERS TEST");
        putValue(dataset, privateOne, value);
        DcmItem* item = nullptr;
        // Items count from 0, so asking for item 1 creates item 0 as well. That one stays empty,
        // and each case thereby writes an empty item ahead of a filled one.
        dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, 1);
        putValue(*item, DcmTag(publicTag, DcmVR(vr)), value);
    };
}

const std::vector<std::pair<std::string, Builder>> structureCases{
    {"empty sequence", [](DcmDataset& dataset) { dataset.insertEmptyElement(DCM_ReferencedImageSequence); }},
    {"nested sequences and empty items",
     [](DcmDataset& dataset) {
         // Asking for item 2 leaves items 0 and 1 empty in front of the filled one.
         DcmItem* outer = nullptr;
         dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, outer, 2);
         DcmItem* inner = nullptr;
         outer->findOrCreateSequenceItem(DCM_ScheduledProtocolCodeSequence, inner, 0);
         inner->putAndInsertString(DCM_CodeValue, "C1\\C2");
         outer->insertEmptyElement(DCM_ReferencedStudySequence);
     }},
    {"group lengths",
     [](DcmDataset& dataset) {
         // Element 0000 of a group is its length, normally UL. The case has one at the top level,
         // one in a private group with the VR CS and two values, and one inside an item.
         dataset.putAndInsertUint32(DcmTag(0x0008, 0x0000, EVR_UL), 30);
         dataset.putAndInsertString(DcmTag(0x0011, 0x0000, EVR_CS), "A\\B");
         DcmItem* item = nullptr;
         dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, 0);
         item->putAndInsertUint32(DcmTag(0x0040, 0x0000, EVR_UL), 8);
     }},
    {"pixel data", [](DcmDataset& dataset) { putValue(dataset, DcmTag(DCM_PixelData, EVR_OW), "0001\\0002"); }},
    {"retired and unknown tags",
     [](DcmDataset& dataset) {
         dataset.putAndInsertString(DCM_RETIRED_OtherPatientIDs, "A\\B");
         // A private element without a creator element in its block, followed by a tag in an odd
         // group with an element number below the private blocks.
         putValue(dataset, DcmTag(0x0019, 0x1000, EVR_LO), "no creator\\x");
         putValue(dataset, DcmTag(0x7777, 0x0001, EVR_SH), "odd\\group");
     }},
};

// The data set of a case with the identifiers WADO-RS metadata names it by, as built or read back
// from a file (texts then come in with their padding, private elements with their creator).
std::unique_ptr<DcmFileFormat> datasetOf(const Builder& build, bool fromFile)
{
    // Each call builds a new file. The identifiers go in before the Builder runs, so a case can
    // replace them.
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset& dataset = *file->getDataset();
    dataset.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5");
    dataset.putAndInsertString(DCM_StudyInstanceUID, "1.2.3");
    dataset.putAndInsertString(DCM_SeriesInstanceUID, "1.2.3.4");
    build(dataset);
    if (!fromFile)
        return file;
    // The directory and its file vanish when this function returns, so the data set must hold its
    // values by then. DCMTK leaves values beyond its read limit, 4096 bytes by default, in the
    // file until they are asked for; a case with longer ones would have to load them first.
    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QStringLiteral("case.dcm")).toLocal8Bit();
    // Explicit VR stores each element's VR in the file. With implicit VR the reader would take it
    // from the dictionary, and publicTag would lose the VR the case gave it.
    EXPECT_TRUE(file->saveFile(path.constData(), EXS_LittleEndianExplicit).good());
    auto read = std::make_unique<DcmFileFormat>();
    EXPECT_TRUE(read->loadFile(path.constData()).good());
    return read;
}

// Every value answered as bulk data where the toolkit asks.
class AllBulkData : public DcmJsonFormatCompact {
public:
    // OFFalse leaves the file meta information out.
    AllBulkData() : DcmJsonFormatCompact(OFFalse) { }
    OFBool asBulkDataURI(const DcmTagKey& tag, OFString& uri) override
    {
        uri = "http://host/bulk/" + tag.toString();
        return OFTrue;
    }
};

// What one run gives: the text, and the status as text, so that a failure is compared as well as
// the output.
struct Written {
    std::string text;
    std::string status;
};

using Writer = std::function<OFCondition(std::ostream&, DcmFileFormat&, bool ours)>;

// Each entry sets up the same format for both sides and lets the flag choose who writes, so a
// difference in the text can come only from the writer. The table serves the comparison with the
// toolkit and the test of finite and non-finite values.
const std::vector<std::pair<std::string, Writer>> writers{
    {"compact JSON",
     [](std::ostream& out, DcmFileFormat& file, bool ours) {
         DcmJsonFormatCompact format(OFFalse);
         DcmDataset& dataset = *file.getDataset();
         // With true and false the data set comes in braces and without a newline at its end;
         // compactJson passes the same pair, and the exact texts in the tests rely on that.
         return ours ? DicomJsonWriter::write(out, dataset, format, true, false)
                     : dataset.writeJsonExt(out, format, OFTrue, OFFalse);
     }},
    {"pretty JSON with meta information",
     [](std::ostream& out, DcmFileFormat& file, bool ours) {
         DcmJsonFormatPretty format(OFTrue);
         return ours ? DicomJsonWriter::write(out, file, format) : file.writeJson(out, format);
     }},
    {"pretty JSON of the data set alone",
     [](std::ostream& out, DcmFileFormat& file, bool ours) {
         DcmJsonFormatPretty format(OFFalse);
         return ours ? DicomJsonWriter::write(out, file, format) : file.writeJson(out, format);
     }},
    {"WADO-RS metadata JSON",
     [](std::ostream& out, DcmFileFormat& file, bool ours) {
         // The format is made from the data set of the very copy being written, so it is built
         // anew for each run.
         BulkDataJsonUri format(*file.getDataset(), QStringLiteral("http://host:8080"));
         return ours ? DicomJsonWriter::write(out, file, format) : file.writeJson(out, format);
     }},
    {"JSON with every value as bulk data",
     [](std::ostream& out, DcmFileFormat& file, bool ours) {
         AllBulkData format;
         DcmDataset& dataset = *file.getDataset();
         return ours ? DicomJsonWriter::write(out, dataset, format, false, true)
                     : dataset.writeJsonExt(out, format, OFFalse, OFTrue);
     }},
};

// The toolkit needs XF_useNativeModel to give DICOM's native XML model. DicomXmlWriter is called
// without that flag and must give the same model all the same.
Writer xmlWriter(size_t flags)
{
    return [flags](std::ostream& out, DcmFileFormat& file, bool ours) {
        DcmDataset& dataset = *file.getDataset();
        return ours ? DicomXmlWriter::write(out, dataset, flags)
                    : dataset.writeXML(out, flags | DCMTypes::XF_useNativeModel);
    };
}

const std::vector<std::pair<std::string, Writer>> xmlWriters{
    {"XML", xmlWriter(0)},
    {"XML, binary in base64", xmlWriter(DCMTypes::XF_encodeBase64)},
    {"XML, non-ASCII as markup", xmlWriter(DCMTypes::XF_convertNonASCII)},
    {"XML with its namespace", xmlWriter(DCMTypes::XF_useXMLNamespace)},
};

// The toolkit names each binary value of an XML document by a new UUID.
std::string withoutUuids(const std::string& text)
{
    // Only the UUID between the quotes is removed. The attribute and its element stay in the
    // comparison, so a writer that leaves them out still fails.
    return QString::fromStdString(text)
        .replace(QRegularExpression(QStringLiteral("uuid=\"[^\"]*\"")), QStringLiteral("uuid=\"\""))
        .toStdString();
}

// Where the toolkit's text is the fault the writers fix, the text they give instead.
struct Correction {
    std::string caseName;  // empty: every case
    QRegularExpression pattern;
    // Gets the match and returns the text for the whole of it, so captured surroundings must be
    // put back.
    std::function<QString(const QRegularExpressionMatch&)> replacement;
};

// Reverses the bytes within each word of the given width. With width 2, "AQI=" holds 01 02, which
// turns into 02 01 and comes back as "AgE=".
QString withBytesInOrder(const QString& base64, int width)
{
    QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    // Only whole words are turned; bytes left over at the end stay as they are, and empty input
    // stays empty.
    for (int word = 0; word + width <= bytes.size(); word += width)
        std::reverse(bytes.begin() + word, bytes.begin() + word + width);
    return QString::fromLatin1(bytes.toBase64());
}

// Must equal the name everyCase makes for this value: VR, space, value in quotes. If the FD value
// in valuesByVr changes, this must follow, or the two corrections no longer apply.
const std::string roundedByTheToolkit = R"(FD "1.5\1e300\-0\0.1")";

// The pattern for zero wants a bracket, comma or tag on both sides, so the 0 that starts 0.1 is
// left alone. The binary pattern leaves out OB, whose single bytes have no order to turn.
const std::vector<Correction> corrections{
    // The toolkit rounds FD values: 1e300 comes back as 1.0000000000000007e300, -0 as 0 (in JSON
    // the writers give -0.0, which JSON readers keep negative).
    {roundedByTheToolkit, QRegularExpression(QStringLiteral(R"(1\.0000000000000007e\+?300)")),
     [](const QRegularExpressionMatch&) { return QStringLiteral("1e+300"); }},
    {roundedByTheToolkit, QRegularExpression(QStringLiteral(R"(([\[,]\s*|">)0(\s*[,\]]|</))")),
     [](const QRegularExpressionMatch& m) {
         // The first group tells the formats apart: a zero after "> stands in XML and becomes -0,
         // one after a bracket or comma stands in JSON and becomes -0.0.
         const bool xml = m.captured(1) == QLatin1String("\">");
         return m.captured(1) + (xml ? QStringLiteral("-0") : QStringLiteral("-0.0")) + m.captured(2);
     }},
    // The toolkit's XML turns inline words big-endian; DICOM JSON and the writers keep them little-endian.
    {"", QRegularExpression(QStringLiteral(R"re((vr="O([WFDLV])"[^>]*>\n<InlineBinary>)([^<]*))re")),
     [](const QRegularExpressionMatch& m) {
         const QString vr = m.captured(2);
         // Bytes in a word: 2 for OW, 4 for OF and OL, 8 for OD and OV.
         const int width = vr == QLatin1String("W") ? 2 : vr == QLatin1String("F") || vr == QLatin1String("L") ? 4 : 8;
         return m.captured(1) + withBytesInOrder(m.captured(3), width);
     }},
};

std::string corrected(const std::string& caseName, const std::string& text)
{
    QString result = QString::fromStdString(text);
    // The corrections run in table order, each on the result of the one before; an empty case name
    // applies to every case.
    for (const Correction& correction : corrections) {
        if (!correction.caseName.empty() && correction.caseName != caseName)
            continue;
        QString replaced;
        int last = 0;
        // The matches refer to positions in result, so the new text grows in a separate string and
        // replaces result only after the loop.
        for (auto matches = correction.pattern.globalMatch(result); matches.hasNext();) {
            const QRegularExpressionMatch match = matches.next();
            // Copies the text between the last match and this one, then the replacement; the rest
            // after the final match is added below.
            replaced += result.mid(last, match.capturedStart() - last) + correction.replacement(match);
            last = match.capturedEnd();
        }
        result = replaced + result.mid(last);
    }
    return result.toStdString();
}

// Written from a copy, so that neither writer sees what the other left in the elements.
Written writtenBy(const Writer& writer, const DcmFileFormat& file, bool ours)
{
    DcmFileFormat copy(file);
    std::ostringstream out;
    const OFCondition status = writer(out, copy, ours);
    // The text is kept even when the status is a failure, so what was written up to that point is
    // compared too.
    return {withoutUuids(out.str()), status.text()};
}

std::vector<std::pair<std::string, Builder>> everyCase()
{
    // The names must tell the cases apart: they appear in failure messages and select the
    // corrections.
    std::vector<std::pair<std::string, Builder>> cases = structureCases;
    for (const VrValues& byVr : valuesByVr) {
        for (const std::string& value : byVr.values)
            cases.emplace_back(std::string(DcmVR(byVr.vr).getVRName()) + " \"" + value + "\"",
                               elementCase(byVr.vr, value));
    }
    return cases;
}

void expectTheToolkitsOutput(const std::vector<std::pair<std::string, Writer>>& writerTable)
{
    for (const auto& [caseName, build] : everyCase()) {
        for (const bool fromFile : {false, true}) {
            // One file serves all writers of the table, which works because writtenBy hands each
            // of them a copy.
            const std::unique_ptr<DcmFileFormat> file = datasetOf(build, fromFile);
            for (const auto& [writerName, writer] : writerTable) {
                SCOPED_TRACE(caseName + ", " + writerName + (fromFile ? ", read from a file" : ", as built"));
                const Written toolkit = writtenBy(writer, *file, false);
                const Written ours = writtenBy(writer, *file, true);
                // Only the toolkit's text is corrected. The writer's own text is compared as it
                // came, so a correction can't hide a fault in it.
                EXPECT_EQ(ours.text, corrected(caseName, toolkit.text));
                EXPECT_EQ(ours.status, toolkit.status);
            }
        }
    }
}

}  // namespace

TEST(DicomWriters, JsonIsTheToolkitsForEveryVrAndMultiplicity)
{
    expectTheToolkitsOutput(writers);
}

TEST(DicomWriters, XmlIsTheToolkitsForEveryVrAndMultiplicity)
{
    expectTheToolkitsOutput(xmlWriters);
}

namespace {

// For tests that state the expected text themselves. The caller's data set is written directly,
// without a copy.
std::string compactJson(DcmDataset& dataset)
{
    std::ostringstream out;
    DcmJsonFormatCompact format(OFFalse);
    EXPECT_TRUE(DicomJsonWriter::write(out, dataset, format, true, false).good());
    return out.str();
}

// Without a bulkDataUri function all binary values are written inline, as base64.
std::string base64Xml(DcmDataset& dataset, const DicomXmlWriter::BulkDataUri& bulkDataUri = nullptr)
{
    std::ostringstream out;
    EXPECT_TRUE(DicomXmlWriter::write(out, dataset, DCMTypes::XF_encodeBase64, bulkDataUri).good());
    return out.str();
}

}  // namespace

TEST(DicomWriters, FloatingValuesAreWrittenExactlyAndNonFiniteOnesKeepTheJsonValid)
{
    for (const FloatingEdgeValues::Case& c : FloatingEdgeValues::cases()) {
        SCOPED_TRACE(std::string(DcmVR(c.vr).getVRName()) + " " + c.text);
        DcmDataset dataset;
        // The value goes in as a number, not as text, so no parsing stands between the table and
        // the stored bits.
        if (c.vr == EVR_FD)
            ASSERT_TRUE(dataset.putAndInsertFloat64(DcmTag(publicTag, EVR_FD), c.value).good());
        else
            ASSERT_TRUE(dataset.putAndInsertFloat32(DcmTag(publicTag, EVR_FL), Float32(c.value)).good());
        const std::string json = compactJson(dataset);
        // The whole document is compared, so anything before or after the one value would fail as
        // well.
        EXPECT_EQ(json,
                  "{\"00181030\":{\"vr\":\"" + std::string(DcmVR(c.vr).getVRName()) + "\",\"Value\":["
                      + FloatingEdgeValues::jsonToken(c) + "]}}");
        EXPECT_NE(base64Xml(dataset).find("<Value number=\"1\">" + std::string(c.text) + "</Value>\n"),
                  std::string::npos);
        // The text reads back as the very value stored.
        const double read = c.vr == EVR_FD ? std::strtod(c.text, nullptr) : std::strtof(c.text, nullptr);
        // An FL element holds the value rounded to float, so that, not the double in the table, is
        // what the text must give back.
        const double stored = c.vr == EVR_FD ? c.value : double(float(c.value));
        EXPECT_TRUE(FloatingEdgeValues::same(stored, read)) << read;
        // The sign has its own check because -0 and 0 compare equal as numbers.
        EXPECT_EQ(std::signbit(stored), std::signbit(read));
    }
}

// DS and IS values in every form DICOM allows are written as numbers a strict JSON reader takes
// (the toolkit writes "5." and "1.e0" as they are, which none takes), with the toolkit's text where
// that is one; where no number carries the value (no double holds it, or its VR doesn't), as a string.
TEST(DicomWriters, DecimalAndIntegerStringsAreNumbersStrictReadersTake)
{
    // The member json holds only what stands between the brackets of the Value array; the test
    // adds the rest.
    struct Case {
        DcmEVR vr;
        const char* stored;
        const char* json;
    };
    // A bare dot gets a zero: "1.e0" gives 1.0e0 and ".5" gives 0.5. A plus sign and extra leading
    // zeros go: "+5" gives 5, "00012" gives 12, "1E+02" gives 1E02. Empty or blank values become
    // null. 1e400 is too large for a double and 1e-400 too small, and 123456789.12345678 has more
    // digits than one keeps. For IS, 2147483647 is the largest number, so 2147483648 stays a
    // string.
    const Case cases[] = {
        {EVR_DS, "5.", "5.0"},
        {EVR_DS, "-5.", "-5.0"},
        {EVR_DS, R"(12.\ 12. )", "12.0,12.0"},
        {EVR_DS, R"(1.e0\5.E-2\-0.e1)", "1.0e0,5.0E-2,-0.0e1"},
        {EVR_DS, R"(.5\-.5\+.5e-3\000.5)", "0.5,-0.5,0.5e-3,0.5"},
        {EVR_DS, R"(+5\00012\-0012\-0\0)", "5,12,-12,-0,0"},
        {EVR_DS, R"(0e5\0E0\00e1)", "0e5,0E0,0e1"},
        {EVR_DS, R"(1E+02\1e-05\70.3)", "1E02,1e-05,70.3"},
        {EVR_DS, R"(1\\ \2)", "1,null,null,2"},
        {EVR_DS, R"(1e400\-1e400\1e-400)", R"("1e400","-1e400","1e-400")"},
        {EVR_DS, "123456789.12345678", R"("123456789.12345678")"},
        {EVR_DS, R"(NaN\1,5\.\e5)", R"("NaN","1,5",".","e5")"},
        {EVR_IS, R"(+5\00012\ -0012 \-00\2147483647)", "5,12,-12,-0,2147483647"},
        {EVR_IS, R"(1\\2)", "1,null,2"},
        {EVR_IS, R"(2147483648\1.0\1e3)", R"("2147483648","1.0","1e3")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(DcmVR(c.vr).getVRName()) + " " + c.stored);
        DcmDataset dataset;
        // Stops the test when the value can't be stored; otherwise the comparison below would fail
        // on an empty data set and hide the cause.
        ASSERT_NO_FATAL_FAILURE(putValue(dataset, DcmTag(publicTag, DcmVR(c.vr)), c.stored));
        EXPECT_EQ(compactJson(dataset),
                  "{\"00181030\":{\"vr\":\"" + std::string(DcmVR(c.vr).getVRName()) + "\",\"Value\":[" + c.json
                      + "]}}");
    }
}

// The values of the VR in a JSON array: finite ones exact, the others as their strings.
void expectFloatingValues(const QJsonArray& array, DcmEVR vr)
{
    const std::vector<double> values = FloatingEdgeValues::values(vr);
    // Ends the function on a wrong count, before the loop indexes into the array.
    ASSERT_EQ(array.size(), int(values.size()));
    // Moves on only for cases of the asked VR, so the array must hold the values in the order of
    // the table.
    int index = 0;
    for (const FloatingEdgeValues::Case& c : FloatingEdgeValues::cases()) {
        if (c.vr != vr)
            continue;
        // Qt reads every number as a double. For FL it is narrowed again before the comparison:
        // the text 0.1 read as a double differs from the float 0.1 until it is rounded to float.
        const QJsonValue read = array[index++];
        if (!std::isfinite(c.value))
            EXPECT_EQ(read.toString().toStdString(), c.text);
        else if (vr == EVR_FD)
            EXPECT_TRUE(FloatingEdgeValues::same(c.value, read.toDouble())) << c.text;
        else
            EXPECT_TRUE(FloatingEdgeValues::same(c.value, float(read.toDouble()))) << c.text;
    }
}

TEST(DicomWriters, ElementsOfFiniteAndNonFiniteValuesAreWholeInEveryLayout)
{
    for (const bool fromFile : {false, true}) {
        // FD values stand at the top level and FL values inside a sequence item, so both nesting
        // levels are read back.
        const std::unique_ptr<DcmFileFormat> file = datasetOf(
            [](DcmDataset& dataset) {
                ASSERT_TRUE(FloatingEdgeValues::put(dataset, DCM_RealWorldValueLUTData, EVR_FD));
                DcmItem* item = nullptr;
                dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, 0);
                ASSERT_TRUE(FloatingEdgeValues::put(*item, publicTag, EVR_FL));
            },
            fromFile);
        for (const auto& [writerName, writer] : writers) {
            SCOPED_TRACE(writerName + (fromFile ? ", read from a file" : ", as built"));
            // The toolkit isn't asked here; the test parses the text with Qt's strict JSON reader
            // instead.
            const Written ours = writtenBy(writer, *file, true);
            EXPECT_EQ(ours.status, "Normal");
            // Bulk data URIs stand for every value in one layout; the others hold them all.
            if (ours.text.find("BulkDataURI") != std::string::npos)
                continue;
            // Qt parses only a complete object or array, so a text without its outer braces gets
            // them here.
            const std::string text = ours.text.front() == '{' ? ours.text : "{" + ours.text + "}";
            QJsonParseError error{};
            const QJsonObject dataset = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error).object();
            ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
            // 00409212 is the key of RealWorldValueLUTData; 00400275 below is that of
            // RequestAttributesSequence, whose first item holds publicTag.
            expectFloatingValues(dataset[QStringLiteral("00409212")][QStringLiteral("Value")].toArray(), EVR_FD);
            expectFloatingValues(dataset[QStringLiteral("00400275")][QStringLiteral("Value")][0]
                                        [QStringLiteral("00181030")][QStringLiteral("Value")]
                                            .toArray(),
                                 EVR_FL);
        }
    }
}

// Inline binary in XML holds the bytes DICOM JSON holds (little-endian words), for every binary VR.
TEST(DicomWriters, XmlInlineBinaryIsTheJsonsForEveryBinaryVr)
{
    const QRegularExpression jsonBinary(QStringLiteral(R"re("InlineBinary":"([^"]*)")re"));
    const QRegularExpression xmlBinary(QStringLiteral("<InlineBinary>([^<]*)</InlineBinary>"));
    const std::set<DcmEVR> binary{EVR_OB, EVR_OW, EVR_OF, EVR_OD, EVR_OL, EVR_OV, EVR_UN};
    for (const VrValues& byVr : valuesByVr) {
        if (binary.count(byVr.vr) == 0)
            continue;
        for (const std::string& value : byVr.values) {
            // Each value occurs three times in the data set: at the top level, in a private
            // element and in an item.
            const std::unique_ptr<DcmFileFormat> file = datasetOf(elementCase(byVr.vr, value), true);
            const QString json = QString::fromStdString(compactJson(*file->getDataset()));
            const QString xml = QString::fromStdString(base64Xml(*file->getDataset()));
            QStringList fromJson;
            for (auto it = jsonBinary.globalMatch(json); it.hasNext();)
                fromJson << it.next().captured(1);
            QStringList fromXml;
            for (auto it = xmlBinary.globalMatch(xml); it.hasNext();)
                fromXml << it.next().captured(1);
            // Both lists are in document order, so a value missing on one side fails as surely as
            // a different one.
            EXPECT_EQ(fromXml, fromJson) << DcmVR(byVr.vr).getVRName() << " " << value;
        }
    }
    // One value spelt out: the word 0x0102 is the bytes 02 01.
    DcmDataset dataset;
    // The words become the bytes 02 01 FE FF, which are "AgH+/w==" in base64.
    const Uint16 words[] = {0x0102, 0xFFFE};
    dataset.putAndInsertUint16Array(DcmTag(publicTag, EVR_OW), words, 2);
    EXPECT_NE(base64Xml(dataset).find("<InlineBinary>AgH+/w==</InlineBinary>"), std::string::npos);
}

TEST(DicomWriters, XmlNamesTheBulkDataItIsToldOfByUri)
{
    std::unique_ptr<DcmFileFormat> file = datasetOf(
        [](DcmDataset& dataset) {
            putValue(dataset, DcmTag(DCM_PixelData, EVR_OW), "0001\\0002");
            putValue(dataset, DcmTag(DCM_EncapsulatedDocument, EVR_OB), "01\\02");
            putValue(dataset, DcmTag(DCM_RedPaletteColorLookupTableData, EVR_OW), "0003");
            // An empty element, which must not show up among the tags asked for.
            dataset.insertEmptyElement(DCM_BluePaletteColorLookupTableData);
        },
        true);
    // Collects the tags in the order of the calls. That is the order of tags in the data set,
    // ascending, not the order in which they were put in.
    std::vector<std::string> asked;
    // Returning false keeps a value inline, here the red palette table. Returning true has the
    // writer name the value by the URI filled in.
    const DicomXmlWriter::BulkDataUri named = [&asked](const DcmTagKey& tag, OFString& uri) {
        asked.push_back(tag.toString().c_str());
        if (tag != DCM_PixelData && tag != DCM_EncapsulatedDocument)
            return false;
        // The & in the URI must appear as &amp; in the XML attribute.
        uri = ("http://host/a?b&c=" + tag.toString()).c_str();
        return true;
    };
    const std::string xml = base64Xml(*file->getDataset(), named);
    EXPECT_NE(xml.find("<DicomAttribute tag=\"7FE00010\" vr=\"OW\" keyword=\"PixelData\">\n"
                       "<BulkData uri=\"http://host/a?b&amp;c=(7fe0,0010)\"/>\n</DicomAttribute>\n"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<BulkData uri=\"http://host/a?b&amp;c=(0042,0011)\"/>"), std::string::npos);
    // The red palette's word 0003 is the bytes 03 00, "AwA=" in base64.
    EXPECT_NE(xml.find("<InlineBinary>AwA=</InlineBinary>"), std::string::npos);
    // Only non-empty binary values are offered, as DICOM JSON offers them.
    EXPECT_EQ(asked, (std::vector<std::string>{"(0028,1201)", "(0042,0011)", "(7fe0,0010)"}));
}

namespace {

// One element whose values a function makes from their index, so the same case can be built in any
// size.
struct CostCase {
    const char* vr;
    DcmTagKey tag;
    std::string (*value)(size_t index);
};

const CostCase costCases[] = {
    {"DS", DCM_FrameTimeVector, [](size_t index) { return std::to_string(33 + index % 7) + ".3"; }},
    {"LO", DCM_AdmittingDiagnosesDescription, [](size_t index) { return "ID" + std::to_string(index); }},
    {"PN", DCM_OtherPatientNames, [](size_t index) { return "DOE^JOHN" + std::to_string(index); }},
};

// Joins the values with backslashes into one text. This happens before any timing starts, so its
// cost doesn't count.
std::unique_ptr<DcmDataset> datasetOfValues(const CostCase& c, size_t count)
{
    std::string text;
    for (size_t index = 0; index < count; ++index)
        text += (index > 0 ? "\\" : "") + c.value(index);
    auto dataset = std::make_unique<DcmDataset>();
    // Only the tag is given, so the element gets its VR from the dictionary; CostCase::vr serves
    // the messages alone.
    dataset->putAndInsertString(c.tag, text.c_str());
    return dataset;
}

qint64 threadNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // The seconds are widened to 64 bits before the multiplication, which would overflow 32 bits
    // from the third second on.
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The processor time of the writing thread: time the machine gives other work doesn't count.
qint64 nanosecondsToWrite(const std::function<void(std::ostream&, DcmDataset&)>& write, DcmDataset& dataset)
{
    // The stream is made before the clock is read, but the growth of its buffer during writing is
    // counted.
    std::ostringstream out;
    const qint64 start = threadNanoseconds();
    write(out, dataset);
    return threadNanoseconds() - start;
}

}  // namespace

// Time proportional to the values: ten times the values take about ten times as long, where the
// square of their count would take a hundred times. The best of a few runs of each size, taken in
// turn and counted in the thread's processor time, so that a busy machine slows neither; no
// absolute time is asked.
TEST(DicomWriters, TenTimesTheValuesTakeAboutTenTimesAsLongToWrite)
{
    const std::pair<const char*, std::function<void(std::ostream&, DcmDataset&)>> encodings[] = {
        {"JSON",
         [](std::ostream& out, DcmDataset& dataset) {
             DcmJsonFormatCompact format(OFFalse);
             DicomJsonWriter::write(out, dataset, format, true, false);
         }},
        {"XML", [](std::ostream& out, DcmDataset& dataset) { DicomXmlWriter::write(out, dataset, 0); }},
    };
    // Freed memory stays with the process: otherwise every write of 10,000 values maps fresh pages
    // for its buffers, whose faults cost a busy machine more than the writing itself, while writes
    // of 1,000 values reuse theirs.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // Memory at the top of the heap goes back to the system only when more than 256 MiB of it is
    // free. The setting holds for the whole process, so also for tests that run after this one.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    for (const auto& [encoding, write] : encodings) {
        for (const CostCase& c : costCases) {
            const std::unique_ptr<DcmDataset> few = datasetOfValues(c, 1000);
            const std::unique_ptr<DcmDataset> many = datasetOfValues(c, 10000);
            // Starts at the largest value, so the first run always replaces it.
            qint64 fewBest = std::numeric_limits<qint64>::max();
            qint64 manyBest = std::numeric_limits<qint64>::max();
            // A disturbance can only lengthen a run, so the shortest of seven comes closest to the
            // true cost; taking both sizes in each round exposes them to the same conditions.
            for (int run = 0; run < 7; ++run) {
                fewBest = std::min(fewBest, nanosecondsToWrite(write, *few));
                manyBest = std::min(manyBest, nanosecondsToWrite(write, *many));
            }
            // The lower bound of 1 keeps the division defined if the clock shows no time at all.
            const double ratio = double(manyBest) / double(std::max<qint64>(fewBest, 1));
            std::printf("%s %s: 1,000 values %.3f ms, 10,000 values %.3f ms, ratio %.1f\n", encoding, c.vr,
                        fewBest / 1e6, manyBest / 1e6, ratio);
            // The limit lies between the 10 of linear growth and the 100 of quadratic growth, with
            // room for noise: 1 ms for 1,000 values allows just under 40 ms for 10,000.
            EXPECT_LT(ratio, 40.0) << encoding << " " << c.vr;
        }
    }
}
