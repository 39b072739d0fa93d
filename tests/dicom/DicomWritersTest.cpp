#include "dicom/web/BulkDataJsonUri.h"
#include "dicom/web/DicomJsonWriter.h"
#include "dicom/web/DicomXmlWriter.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcjson.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

// The writers must give the toolkit's own output byte for byte: each case is written by the
// toolkit and by the writer, on data sets built alike, and the two texts compared.

namespace {

using namespace std::string_literals;

const DcmTagKey publicTag(0x0018, 0x1030);
const DcmTagKey privateCreator(0x0009, 0x0010);
const DcmTagKey privateTag(0x0009, 0x1001);

struct VrValues {
    DcmEVR vr;
    std::vector<std::string> values;
};

// Texts with one value, several, empty ones, padding and characters JSON and XML escape.
const std::vector<std::string> texts{
    "", "A1", "A1\\B2\\C3", " A1 \\ B2 \\", "\\", "  ", "a\"b\\c<d>&e\x01\\f\\\\g'", "M\xc3\xbcller\\\xc3\x85"};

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
    DcmElement* created = nullptr;
    ASSERT_TRUE(DcmItem::newDicomElementWithVR(created, tag).good());
    std::unique_ptr<DcmElement> element(created);
    const OFCondition put = tag.getEVR() == EVR_UN
        ? element->putUint8Array(reinterpret_cast<const Uint8*>(value.data()), value.size())
        : element->putString(value.data(), Uint32(value.size()));
    ASSERT_TRUE(put.good()) << tag.getVRName() << " " << value;
    ASSERT_TRUE(item.insert(element.get(), true).good());
    element.release();
}

using Builder = std::function<void(DcmDataset&)>;

// A case's value at the top level, as a private element and in the second item of a sequence.
Builder elementCase(DcmEVR vr, const std::string& value)
{
    return [vr, value](DcmDataset& dataset) {
        putValue(dataset, DcmTag(publicTag, DcmVR(vr)), value);
        dataset.putAndInsertString(privateCreator, "WRITERS TEST");
        DcmTag privateOne(privateTag, DcmVR(vr));
        privateOne.setPrivateCreator("WRITERS TEST");
        putValue(dataset, privateOne, value);
        DcmItem* item = nullptr;
        dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, 1);
        putValue(*item, DcmTag(publicTag, DcmVR(vr)), value);
    };
}

const std::vector<std::pair<std::string, Builder>> structureCases{
    {"empty sequence", [](DcmDataset& dataset) { dataset.insertEmptyElement(DCM_ReferencedImageSequence); }},
    {"nested sequences and empty items",
     [](DcmDataset& dataset) {
         DcmItem* outer = nullptr;
         dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, outer, 2);
         DcmItem* inner = nullptr;
         outer->findOrCreateSequenceItem(DCM_ScheduledProtocolCodeSequence, inner, 0);
         inner->putAndInsertString(DCM_CodeValue, "C1\\C2");
         outer->insertEmptyElement(DCM_ReferencedStudySequence);
     }},
    {"group lengths",
     [](DcmDataset& dataset) {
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
         putValue(dataset, DcmTag(0x0019, 0x1000, EVR_LO), "no creator\\x");
         putValue(dataset, DcmTag(0x7777, 0x0001, EVR_SH), "odd\\group");
     }},
};

// The data set of a case with the identifiers WADO-RS metadata names it by, as built or read back
// from a file (texts then come in with their padding, private elements with their creator).
std::unique_ptr<DcmFileFormat> datasetOf(const Builder& build, bool fromFile)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset& dataset = *file->getDataset();
    dataset.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5");
    dataset.putAndInsertString(DCM_StudyInstanceUID, "1.2.3");
    dataset.putAndInsertString(DCM_SeriesInstanceUID, "1.2.3.4");
    build(dataset);
    if (!fromFile)
        return file;
    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QStringLiteral("case.dcm")).toLocal8Bit();
    EXPECT_TRUE(file->saveFile(path.constData(), EXS_LittleEndianExplicit).good());
    auto read = std::make_unique<DcmFileFormat>();
    EXPECT_TRUE(read->loadFile(path.constData()).good());
    return read;
}

// Every value answered as bulk data where the toolkit asks.
class AllBulkData : public DcmJsonFormatCompact {
public:
    AllBulkData() : DcmJsonFormatCompact(OFFalse) { }
    OFBool asBulkDataURI(const DcmTagKey& tag, OFString& uri) override
    {
        uri = "http://host/bulk/" + tag.toString();
        return OFTrue;
    }
};

struct Written {
    std::string text;
    std::string status;
};

using Writer = std::function<OFCondition(std::ostream&, DcmFileFormat&, bool ours)>;

const std::vector<std::pair<std::string, Writer>> writers{
    {"compact JSON",
     [](std::ostream& out, DcmFileFormat& file, bool ours) {
         DcmJsonFormatCompact format(OFFalse);
         DcmDataset& dataset = *file.getDataset();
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
    return QString::fromStdString(text)
        .replace(QRegularExpression(QStringLiteral("uuid=\"[^\"]*\"")), QStringLiteral("uuid=\"\""))
        .toStdString();
}

// Written from a copy, so that neither writer sees what the other left in the elements.
Written writtenBy(const Writer& writer, const DcmFileFormat& file, bool ours)
{
    DcmFileFormat copy(file);
    std::ostringstream out;
    const OFCondition status = writer(out, copy, ours);
    return {withoutUuids(out.str()), status.text()};
}

std::vector<std::pair<std::string, Builder>> everyCase()
{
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
            const std::unique_ptr<DcmFileFormat> file = datasetOf(build, fromFile);
            for (const auto& [writerName, writer] : writerTable) {
                SCOPED_TRACE(caseName + ", " + writerName + (fromFile ? ", read from a file" : ", as built"));
                const Written toolkit = writtenBy(writer, *file, false);
                const Written ours = writtenBy(writer, *file, true);
                EXPECT_EQ(ours.text, toolkit.text);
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
