#include "dicom/web/DicomJsonReader.h"

#include "dcmtk/dcmdata/dcbytstr.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

namespace {

// One attribute of the dictionary for each VR, by the VR's name.
struct VrAttribute {
    const char* vr;
    DcmTagKey tag;
};

const VrAttribute vrAttributes[] = {
    {"AE", DCM_RetrieveAETitle},
    {"AS", DCM_PatientAge},
    {"AT", DCM_FrameIncrementPointer},
    {"CS", DCM_ScheduledProcedureStepPriority},
    {"DA", DCM_StudyDate},
    {"DS", DCM_PatientWeight},
    {"DT", DCM_ScheduledProcedureStepStartDateTime},
    {"FL", DCM_RecommendedDisplayFrameRateInFloat},
    {"FD", DCM_TimeRange},
    {"IS", DCM_SeriesNumber},
    {"LO", DCM_PatientID},
    {"LT", DCM_ReasonForCancellation},
    {"OB", DCM_EncapsulatedDocument},
    {"OD", DCM_DoublePointCoordinatesData},
    {"OF", DCM_VerticesOfThePolygonalOutline},
    {"OL", DCM_LongPrimitivePointIndexList},
    {"OV", DCM_SelectorOVValue},
    {"OW", DCM_SelectorOWValue},
    {"PN", DCM_PatientName},
    {"SH", DCM_AccessionNumber},
    {"SL", DCM_ReferencePixelX0},
    {"SQ", DCM_ScheduledWorkitemCodeSequence},
    {"SS", DCM_TagAngleSecondAxis},
    {"ST", DCM_InstitutionAddress},
    {"SV", DCM_SelectorSVValue},
    {"TM", DCM_StudyTime},
    {"UC", DCM_LongCodeValue},
    {"UI", DCM_StudyInstanceUID},
    {"UL", DCM_PrivateDataElementValueMultiplicity},
    {"UN", DCM_SelectorUNValue},
    {"UR", DCM_URNCodeValue},
    {"US", DCM_Rows},
    {"UT", DCM_TextValue},
    {"UV", DCM_SelectorUVValue},
};

QString jsonTagDigits(const DcmTagKey& tag)
{
    return QStringLiteral("%1%2")
        .arg(tag.getGroup(), 4, 16, QLatin1Char('0'))
        .arg(tag.getElement(), 4, 16, QLatin1Char('0'));
}

const QJsonObject jsonCodeItem{{QStringLiteral("00080100"),
                                QJsonObject{{QStringLiteral("vr"), QStringLiteral("SH")},
                                            {QStringLiteral("Value"), QJsonArray{QStringLiteral("121726")}}}}};

// An attribute as a client sends it with this VR: a value of the kind the VR takes in DICOM JSON.
QJsonObject jsonAttributeSentAs(const QString& vr)
{
    QJsonObject attribute{{QStringLiteral("vr"), vr}};
    const QStringList binary{"OB", "OD", "OF", "OL", "OV", "OW", "UN"};
    const QStringList numbers{"DS", "FL", "FD", "IS", "SL", "SS", "SV", "UL", "US", "UV"};
    if (binary.contains(vr))
        attribute.insert(QStringLiteral("InlineBinary"), QStringLiteral("AQIDBAUGBwg="));
    else if (vr == QLatin1String("SQ"))
        attribute.insert(QStringLiteral("Value"), QJsonArray{jsonCodeItem});
    else if (vr == QLatin1String("PN"))
        attribute.insert(QStringLiteral("Value"),
                         QJsonArray{QJsonObject{{QStringLiteral("Alphabetic"), QStringLiteral("DOE^JO")}}});
    else if (numbers.contains(vr))
        attribute.insert(QStringLiteral("Value"), QJsonArray{7});
    else if (vr == QLatin1String("AT"))
        attribute.insert(QStringLiteral("Value"), QJsonArray{QStringLiteral("00100010")});
    else
        attribute.insert(QStringLiteral("Value"), QJsonArray{QStringLiteral("TEXT")});
    return attribute;
}

// The text an attribute sent so carries: a name's alphabetic group, a number's digits, a text as it is.
QString jsonTextSent(const QJsonObject& attribute)
{
    const QJsonValue value = attribute.value(QStringLiteral("Value")).toArray().first();
    if (value.isObject())
        return value.toObject().value(QStringLiteral("Alphabetic")).toString();
    return value.isDouble() ? QString::number(value.toInt()) : value.toString();
}

// VRs of numbers in binary form, which a tag would become another number in.
bool isBinaryNumberVr(const char* vr)
{
    return QStringList{"FL", "FD", "SL", "SS", "SV", "UL", "US", "UV"}.contains(QLatin1String(vr));
}

struct JsonRead {
    std::unique_ptr<DcmDataset> dataset;
    QString error;
};

JsonRead readJsonObject(const QJsonObject& object)
{
    JsonRead result;
    result.dataset = DicomJsonReader::read(QJsonDocument(object).toJson(), result.error);
    return result;
}

JsonRead readJsonAttribute(const DcmTagKey& tag, const QJsonObject& attribute)
{
    return readJsonObject(QJsonObject{{jsonTagDigits(tag), attribute}});
}

DcmElement* foundElement(DcmItem& item, const DcmTagKey& tag)
{
    DcmElement* found = nullptr;
    item.findAndGetElement(tag, found);
    return found;
}

std::string keywordOf(const DcmTagKey& tag)
{
    return DcmTag(tag).getTagName();
}

}  // namespace

TEST(DicomJsonReaderTest, TheTableHasEveryVrOnAnAttributeOfIt)
{
    for (const VrAttribute& row : vrAttributes)
        EXPECT_STREQ(DcmTag(row.tag).getVRName(), row.vr) << keywordOf(row.tag);
}

// Each VR's attribute sent as every VR: an element of its dictionary VR, or a refusal naming the
// attribute, never an element of another kind. Items for an attribute that is no sequence, and
// anything but items for a sequence, are refused; the attribute sent as its own VR reads. A text
// keeps the text it was sent with ("00100010" sent as AT stays so); a tag sent for a number is
// refused, as it would be read as another number.
TEST(DicomJsonReaderTest, EveryVrSentAsEveryOtherIsReadOrRefusedNamingTheAttribute)
{
    for (const VrAttribute& attribute : vrAttributes) {
        const DcmEVR dictionaryVr = DcmVR(attribute.vr).getEVR();
        for (const VrAttribute& sent : vrAttributes) {
            const std::string what = keywordOf(attribute.tag) + " sent as " + sent.vr;
            const QJsonObject sentAttribute = jsonAttributeSentAs(QLatin1String(sent.vr));
            const JsonRead result = readJsonAttribute(attribute.tag, sentAttribute);
            const bool sequenceMismatch = (dictionaryVr == EVR_SQ) != (QLatin1String(sent.vr) == "SQ");
            const bool tagForANumber = QLatin1String(sent.vr) == "AT" && isBinaryNumberVr(attribute.vr);
            if (sequenceMismatch || tagForANumber || !result.dataset) {
                EXPECT_FALSE((sequenceMismatch || tagForANumber) && result.dataset) << what;
                EXPECT_TRUE(result.error.contains(QLatin1String(keywordOf(attribute.tag).c_str())))
                    << what << ": " << result.error.toStdString();
                continue;
            }
            DcmElement* read = foundElement(*result.dataset, attribute.tag);
            ASSERT_NE(read, nullptr) << what;
            EXPECT_EQ(read->ident(), dictionaryVr) << what;
            if (auto* text = dynamic_cast<DcmByteString*>(read)) {
                OFString kept;
                EXPECT_TRUE(text->getOFStringArray(kept).good()) << what;
                EXPECT_EQ(QString::fromUtf8(kept.c_str()), jsonTextSent(sentAttribute)) << what;
            }
        }
        EXPECT_TRUE(readJsonAttribute(attribute.tag, jsonAttributeSentAs(QLatin1String(attribute.vr))).dataset)
            << keywordOf(attribute.tag);
    }
}

// Without values (a sequence without items, an empty value of any VR) every attribute is kept empty
// with its dictionary VR, whatever VR it was sent as: so it always was.
TEST(DicomJsonReaderTest, AttributesWithoutValuesAreKeptEmptyWhateverTheirVr)
{
    for (const VrAttribute& attribute : vrAttributes) {
        for (const VrAttribute& sent : vrAttributes) {
            const std::string what = keywordOf(attribute.tag) + " sent as " + sent.vr;
            for (const QJsonObject& empty : {QJsonObject{{QStringLiteral("vr"), QLatin1String(sent.vr)}},
                                             QJsonObject{{QStringLiteral("vr"), QLatin1String(sent.vr)},
                                                         {QStringLiteral("Value"), QJsonArray()}}}) {
                const JsonRead result = readJsonAttribute(attribute.tag, empty);
                ASSERT_TRUE(result.dataset) << what << ": " << result.error.toStdString();
                DcmElement* read = foundElement(*result.dataset, attribute.tag);
                ASSERT_NE(read, nullptr) << what;
                EXPECT_EQ(read->ident(), DcmVR(attribute.vr).getEVR()) << what;
                EXPECT_TRUE(read->isEmpty()) << what;
            }
        }
    }
}

// What clients and vendors send: the sent VR where the dictionary has none, a refusal naming the
// attribute at any depth where the element can't be what was sent, texts from numbers.
TEST(DicomJsonReaderTest, PrivateAndMistypedAttributesAreReadOrRefusedAsTheirKindAllows)
{
    const QByteArray privateCreator = R"("00090010": {"vr": "LO", "Value": ["ACME 1.0"]})";
    struct Case {
        const char* what;
        QByteArray json;
        const char* refusalNames;  // null: read
    };
    const std::vector<Case> cases{
        {"cancel reason as a sequence with an empty item", R"({"00741238": {"vr": "SQ", "Value": [{}]}})",
         "ReasonForCancellation"},
        {"priority as a sequence", R"({"00741200": {"vr": "SQ", "Value": [{"00080100": {"vr": "SH"}}]}})",
         "ScheduledProcedureStepPriority"},
        {"name as a sequence inside a private sequence",
         "{" + privateCreator + R"(, "00091010": {"vr": "SQ", "Value": [{"00100010": {"vr": "SQ", "Value": [{}]}}]}})",
         "PatientName"},
        {"items that are no objects", R"({"00404018": {"vr": "SQ", "Value": ["121726"]}})",
         "ScheduledWorkitemCodeSequence"},
        {"inline binary for a name", R"({"00100010": {"vr": "OB", "InlineBinary": "AAAA"}})", "PatientName"},
        {"inline binary for a sequence", R"({"00404018": {"vr": "UN", "InlineBinary": "AAAA"}})",
         "ScheduledWorkitemCodeSequence"},
        {"a text for a number", R"({"00280010": {"vr": "US", "Value": ["many"]}})", "Rows"},
        {"a number for a text", R"({"00100020": {"vr": "LO", "Value": [88]}})", nullptr},
        {"a number sent as another VR for a text", R"({"00100020": {"vr": "US", "Value": [88]}})", nullptr},
        {"a text sent as another text VR", R"({"00741200": {"vr": "LO", "Value": ["HIGH"]}})", nullptr},
        {"a sequence without vr", R"({"00404018": {"Value": [{"00080100": {"vr": "SH", "Value": ["X"]}}]}})", nullptr},
        {"a private sequence",
         "{" + privateCreator
             + R"(, "00091010": {"vr": "SQ", "Value": [{"00080100": )"
               R"({"vr": "SH", "Value": ["121726"]}}]}})",
         nullptr},
        {"a private sequence of empty items",
         "{" + privateCreator + R"(, "00091010": {"vr": "SQ", "Value": [{}, {}]}})", nullptr},
        {"a private OB", "{" + privateCreator + R"(, "00091011": {"vr": "OB", "InlineBinary": "AQID"}})", nullptr},
        {"a private UN", "{" + privateCreator + R"(, "00091012": {"vr": "UN", "InlineBinary": "AQID"}})", nullptr},
        {"a private text", "{" + privateCreator + R"(, "00091013": {"vr": "LO", "Value": ["vendor"]}})", nullptr},
        {"a private attribute of no known VR", R"({"00091010": {"vr": "ZZ", "Value": ["1"]}})", nullptr},
    };
    for (const Case& c : cases) {
        QString error;
        const std::unique_ptr<DcmDataset> dataset = DicomJsonReader::read(c.json, error);
        if (c.refusalNames) {
            EXPECT_FALSE(dataset) << c.what;
            EXPECT_TRUE(error.contains(QLatin1String(c.refusalNames))) << c.what << ": " << error.toStdString();
        } else {
            EXPECT_TRUE(dataset) << c.what << ": " << error.toStdString();
        }
    }
}

TEST(DicomJsonReaderTest, PrivateAttributesKeepTheVrAndValuesTheyWereSentWith)
{
    QString error;
    const std::unique_ptr<DcmDataset> dataset = DicomJsonReader::read(
        R"({"00090010": {"vr": "LO", "Value": ["ACME 1.0"]},
            "00091010": {"vr": "SQ", "Value": [{"00080100": {"vr": "SH", "Value": ["121726"]}}]},
            "00091011": {"vr": "OB", "InlineBinary": "AQID"},
            "00091012": {"vr": "UN", "InlineBinary": "BAU="},
            "00091013": {"vr": "DS", "Value": [1.5]},
            "00100020": {"vr": "US", "Value": [88]}})",
        error);
    ASSERT_TRUE(dataset) << error.toStdString();
    DcmSequenceOfItems* sequence = nullptr;
    ASSERT_TRUE(dataset->findAndGetSequence(DcmTagKey(0x0009, 0x1010), sequence).good());
    ASSERT_EQ(sequence->card(), 1u);
    OFString code;
    EXPECT_TRUE(sequence->getItem(0)->findAndGetOFString(DCM_CodeValue, code).good());
    EXPECT_EQ(code, "121726");
    struct Kept {
        DcmTagKey tag;
        DcmEVR vr;
        std::string bytes;
    };
    const Kept kept[] = {{DcmTagKey(0x0009, 0x1011), EVR_OB, std::string("\x01\x02\x03", 3)},
                         {DcmTagKey(0x0009, 0x1012), EVR_UN, std::string("\x04\x05", 2)}};
    for (const Kept& k : kept) {
        DcmElement* binary = foundElement(*dataset, k.tag);
        ASSERT_NE(binary, nullptr);
        EXPECT_EQ(binary->getTag().getEVR(), k.vr);
        Uint8* bytes = nullptr;
        ASSERT_TRUE(binary->getUint8Array(bytes).good());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), binary->getLength()).substr(0, k.bytes.size()),
                  k.bytes);
    }
    OFString text;
    EXPECT_TRUE(dataset->findAndGetOFString(DcmTagKey(0x0009, 0x1013), text).good());
    EXPECT_EQ(text, "1.5");
    EXPECT_EQ(foundElement(*dataset, DcmTagKey(0x0009, 0x1013))->ident(), EVR_DS);
    EXPECT_TRUE(dataset->findAndGetOFString(DCM_PatientID, text).good());
    EXPECT_EQ(text, "88");
}
