#include "dicom/web/DicomJsonReader.h"
#include "dicom/web/DicomJsonWriter.h"

#include "dcmtk/dcmdata/dcbytstr.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcjson.h"
#include "dcmtk/dcmdata/dcsequen.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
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

namespace {

// The attribute's values as the toolkit prints them, or the refusal.
struct ReadValue {
    bool read;
    std::string text;  // the values, or the reason of the refusal
};

ReadValue readValueOf(const DcmTagKey& tag, const QByteArray& attribute)
{
    QString error;
    const QByteArray json = "{\"" + jsonTagDigits(tag).toLatin1() + "\": " + attribute + "}";
    const std::unique_ptr<DcmDataset> dataset = DicomJsonReader::read(json, error);
    if (!dataset)
        return {false, error.toStdString()};
    OFString values;
    dataset->findAndGetOFStringArray(tag, values);
    return {true, values.c_str()};
}

// An attribute as it is named in refusals: keyword and tag.
std::string refusalName(const DcmTagKey& tag)
{
    return keywordOf(tag) + " " + DcmTag(tag).toString().c_str();
}

// The values kept as expected, or, with none expected, a refusal naming the attribute.
void expectRead(const ReadValue& result, const DcmTagKey& tag, const char* expected, const std::string& what)
{
    if (!expected) {
        EXPECT_FALSE(result.read) << what << ": " << result.text;
        EXPECT_NE(result.text.find(refusalName(tag)), std::string::npos) << what << ": " << result.text;
        return;
    }
    EXPECT_TRUE(result.read) << what << ": " << result.text;
    EXPECT_EQ(result.text, expected) << what;
}

}  // namespace

// A value that can be read exactly as the attribute's dictionary VR is taken whatever VR it was sent
// with; one that can't (a number for a tag, a tag for a number in binary form, a number out of the
// VR's range or with a fraction it can't hold) is refused naming the attribute, never kept empty
// or changed.
TEST(DicomJsonReaderTest, ValuesSentWithAnotherVrAreReadExactlyOrRefusedNamingTheAttribute)
{
    const char* const sentAs[] = {"AT", "US", "UL", "FD", "DS", "LO"};
    const char* const sentValue[] = {"\"00100010\"", "7", "70000", "2.5", "12", "\"00100010\""};
    struct Row {
        DcmTagKey tag;
        const char* read[6];  // per VR sent as: the values kept, null for a refusal
    };
    const Row rows[] = {
        {DCM_DimensionIndexPointer, {"(0010,0010)", nullptr, nullptr, nullptr, nullptr, "(0010,0010)"}},
        {DCM_Rows, {nullptr, "7", nullptr, nullptr, "12", nullptr}},
        {DCM_PrivateDataElementValueMultiplicity, {nullptr, "7", "70000", nullptr, "12", "100010"}},
        {DCM_TimeRange, {nullptr, "7", "70000", "2.5", "12", "100010"}},
        {DCM_PatientWeight, {"00100010", "7", "70000", "2.5", "12", "00100010"}},
        {DCM_PatientID, {"00100010", "7", "70000", "2.5", "12", "00100010"}},
    };
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < std::size(sentAs); ++i) {
            const std::string what = keywordOf(row.tag) + " sent as " + sentAs[i] + " " + sentValue[i];
            expectRead(
                readValueOf(row.tag, QByteArray("{\"vr\": \"") + sentAs[i] + "\", \"Value\": [" + sentValue[i] + "]}"),
                row.tag, row.read[i], what);
        }
    }
    // The refusal says what the attribute is and what it was sent as.
    EXPECT_EQ(readValueOf(DCM_DimensionIndexPointer, R"({"vr": "US", "Value": [5]})").text,
              "DimensionIndexPointer (0020,9165) is AT, not US");
    EXPECT_EQ(readValueOf(DCM_Rows, R"({"vr": "AT", "Value": ["00100010"]})").text, "Rows (0028,0010) is US, not AT");
}

// Integers are read from their own digits, as JSON numbers or as strings, to the last value of
// their VR's range, whatever the notation; one past it, or a fraction, is refused naming the
// attribute, never wrapped, clamped or cut.
TEST(DicomJsonReaderTest, IntegersAreReadExactlyToTheLimitsOfTheirVr)
{
    struct Case {
        const char* vr;
        DcmTagKey tag;
        const char* value;  // as written in the body's Value array
        const char* read;  // null: refused
    };
    const Case cases[] = {
        {"US", DCM_Rows, "0", "0"},
        {"US", DCM_Rows, "65535", "65535"},
        {"US", DCM_Rows, "65536", nullptr},
        {"US", DCM_Rows, "70000", nullptr},
        {"US", DCM_Rows, "-1", nullptr},
        {"US", DCM_Rows, "\"65535\"", "65535"},
        {"US", DCM_Rows, "\"65536\"", nullptr},
        {"US", DCM_Rows, "\"12abc\"", nullptr},
        {"US", DCM_Rows, "512.0", "512"},
        {"US", DCM_Rows, "5.12e2", "512"},
        {"US", DCM_Rows, "1.5", nullptr},
        {"US", DCM_Rows, "5e-1", nullptr},
        {"SS", DCM_TagAngleSecondAxis, "-32768", "-32768"},
        {"SS", DCM_TagAngleSecondAxis, "32767", "32767"},
        {"SS", DCM_TagAngleSecondAxis, "-32769", nullptr},
        {"SS", DCM_TagAngleSecondAxis, "32768", nullptr},
        // A pixel value, US or SS by the dictionary, is read as the one it was sent as.
        {"SS", DCM_SmallestImagePixelValue, "-32768", "-32768"},
        {"US", DCM_SmallestImagePixelValue, "65535", "65535"},
        {"US", DCM_SmallestImagePixelValue, "-1", nullptr},
        {"UL", DCM_PrivateDataElementValueMultiplicity, "4294967295", "4294967295"},
        {"UL", DCM_PrivateDataElementValueMultiplicity, "4294967296", nullptr},
        {"UL", DCM_PrivateDataElementValueMultiplicity, "-1", nullptr},
        {"SL", DCM_ReferencePixelX0, "-2147483648", "-2147483648"},
        {"SL", DCM_ReferencePixelX0, "2147483647", "2147483647"},
        {"SL", DCM_ReferencePixelX0, "-2147483649", nullptr},
        {"SL", DCM_ReferencePixelX0, "2147483648", nullptr},
        {"SV", DCM_SelectorSVValue, "-9223372036854775808", "-9223372036854775808"},
        {"SV", DCM_SelectorSVValue, "9223372036854775807", "9223372036854775807"},
        {"SV", DCM_SelectorSVValue, "-4611686018427387904", "-4611686018427387904"},
        {"SV", DCM_SelectorSVValue, "-9223372036854775809", nullptr},
        {"SV", DCM_SelectorSVValue, "9223372036854775808", nullptr},
        {"SV", DCM_SelectorSVValue, "\"-9223372036854775808\"", "-9223372036854775808"},
        {"SV", DCM_SelectorSVValue, "\"9223372036854775808\"", nullptr},
        {"SV", DCM_SelectorSVValue, "-9.223372036854775808e18", "-9223372036854775808"},
        {"UV", DCM_SelectorUVValue, "18446744073709551615", "18446744073709551615"},
        {"UV", DCM_SelectorUVValue, "9223372036854775808", "9223372036854775808"},
        {"UV", DCM_SelectorUVValue, "18446744073709551616", nullptr},
        {"UV", DCM_SelectorUVValue, "-9223372036854775808", nullptr},
        {"UV", DCM_SelectorUVValue, "\"18446744073709551615\"", "18446744073709551615"},
        {"UV", DCM_SelectorUVValue, "\"18446744073709551616\"", nullptr},
        {"UV", DCM_SelectorUVValue, "1e30", nullptr},
        {"IS", DCM_SeriesNumber, "-2147483648", "-2147483648"},
        {"IS", DCM_SeriesNumber, "2147483647", "2147483647"},
        {"IS", DCM_SeriesNumber, "2147483648", nullptr},
        {"IS", DCM_SeriesNumber, "\"2147483648\"", nullptr},
        {"IS", DCM_SeriesNumber, "\"-2147483649\"", nullptr},
        {"IS", DCM_SeriesNumber, "1.5", nullptr},
        {"IS", DCM_SeriesNumber, "1e3", "1000"},
        {"IS", DCM_SeriesNumber, "7.0", "7"},
        // IS texts are integers as IS writes them: digits and a sign.
        {"IS", DCM_SeriesNumber, "\"1e30\"", nullptr},
        {"IS", DCM_SeriesNumber, "\"1e3\"", nullptr},
        {"IS", DCM_SeriesNumber, "\"1.5\"", nullptr},
        {"IS", DCM_SeriesNumber, "\"12abc\"", nullptr},
        {"IS", DCM_SeriesNumber, "\" -12 \"", "-12"},
        // Texts keep an integer's digits.
        {"LO", DCM_PatientID, "18446744073709551615", "18446744073709551615"},
        {"LO", DCM_PatientID, "-9223372036854775808", "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.vr) + " " + c.value;
        expectRead(readValueOf(c.tag, QByteArray("{\"vr\": \"") + c.vr + "\", \"Value\": [" + c.value + "]}"), c.tag,
                   c.read, what);
    }
}

// FL and FD values are the float or double their text denotes, NaN and the infinities from the
// strings DICOM JSON writers give them; an FL value too large or too small for a float is refused.
TEST(DicomJsonReaderTest, FloatingValuesAreTheNumbersTheirTextDenotes)
{
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* vr;
        const char* value;
        std::optional<double> read;  // nullopt: refused
    };
    const Case cases[] = {
        {"FD", "1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"FD", "2.2250738585072014e-308", std::numeric_limits<double>::min()},
        {"FD", "5e-324", std::numeric_limits<double>::denorm_min()},
        {"FD", "0.1", 0.1},
        {"FD", "0.3333333333333333", 1.0 / 3},
        {"FD", "1e-20", 1e-20},
        {"FD", "-0", -0.0},
        {"FD", "\"NaN\"", nan},
        {"FD", "\"inf\"", infinity},
        {"FD", "\"-inf\"", -infinity},
        {"FD", "\"1.5\"", 1.5},
        {"FD", "\"1e400\"", std::nullopt},
        {"FD", "\"many\"", std::nullopt},
        {"FL", "3.4028234663852886e38", double(std::numeric_limits<float>::max())},
        {"FL", "1.401298464324817e-45", double(std::numeric_limits<float>::denorm_min())},
        {"FL", "0.1", double(0.1f)},
        {"FL", "\"NaN\"", nan},
        {"FL", "\"-inf\"", -infinity},
        {"FL", "3.5e38", std::nullopt},
        {"FL", "1e-50", std::nullopt},
        {"FL", "1e300", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.vr) + " " + c.value;
        const DcmTagKey tag = QLatin1String(c.vr) == "FD" ? DCM_TimeRange : DCM_RecommendedDisplayFrameRateInFloat;
        QString error;
        const std::unique_ptr<DcmDataset> dataset
            = DicomJsonReader::read(QByteArray("{\"") + jsonTagDigits(tag).toLatin1() + "\": {\"vr\": \"" + c.vr
                                        + "\", \"Value\": [" + c.value + "]}}",
                                    error);
        if (!c.read) {
            EXPECT_FALSE(dataset) << what;
            EXPECT_NE(error.toStdString().find(refusalName(tag)), std::string::npos)
                << what << ": " << error.toStdString();
            continue;
        }
        ASSERT_TRUE(dataset) << what << ": " << error.toStdString();
        double read = 0;
        if (QLatin1String(c.vr) == "FD") {
            Float64 value = 0;
            ASSERT_TRUE(dataset->findAndGetFloat64(tag, value).good()) << what;
            read = value;
        } else {
            Float32 value = 0;
            ASSERT_TRUE(dataset->findAndGetFloat32(tag, value).good()) << what;
            read = value;
        }
        if (std::isnan(*c.read)) {
            EXPECT_TRUE(std::isnan(read)) << what;
        } else {
            EXPECT_EQ(read, *c.read) << what;
            EXPECT_EQ(std::signbit(read), std::signbit(*c.read)) << what;
        }
    }
}

// Every DS and IS value the reader takes is written back in a form it takes again, meaning the
// same; a text that is no number as the VR writes one, or one that would be written as a number no
// JSON reader takes, is refused as it comes in, naming the attribute.
TEST(DicomJsonReaderTest, DecimalAndIntegerStringsAreTakenOnlyAsTheyCanBeWrittenBack)
{
    struct Case {
        DcmTagKey tag;
        const char* value;
        bool taken;
    };
    const Case cases[] = {
        {DCM_PatientWeight, "\"1e400\"", false},
        {DCM_PatientWeight, "\"-1E400\"", false},
        {DCM_PatientWeight, "\"1e-400\"", false},
        {DCM_PatientWeight, "\" 1e400\"", false},
        {DCM_PatientWeight, "\"1e308\"", true},
        {DCM_PatientWeight, "\"+1.5\"", true},
        {DCM_PatientWeight, "\"-01.00\"", true},
        {DCM_PatientWeight, "\".12\"", true},
        {DCM_PatientWeight, "\"1.\"", true},
        {DCM_PatientWeight, "\" 7E-2 \"", true},
        {DCM_PatientWeight, "\"1.5\\\\\\\\-2\"", true},
        {DCM_PatientWeight, "\"\"", true},
        {DCM_PatientWeight, "\"heavy\"", false},
        {DCM_PatientWeight, "\"12abc\"", false},
        {DCM_PatientWeight, "\"NaN\"", false},
        {DCM_PatientWeight, "\"inf\"", false},
        {DCM_PatientWeight, "\"1,5\"", false},
        {DCM_PatientWeight, "\"1 5\"", false},
        {DCM_PatientWeight, "\"1.5\\\\x\"", false},
        {DCM_PatientWeight, "0.1", true},
        {DCM_SeriesNumber, "\"2147483647\"", true},
        {DCM_SeriesNumber, "\"+12\"", true},
        {DCM_SeriesNumber, "\" -0012 \"", true},
        {DCM_SeriesNumber, "\"2147483648\"", false},
        {DCM_SeriesNumber, "\"99999999999\"", false},
        {DCM_SeriesNumber, "\"first\"", false},
        {DCM_SeriesNumber, "\"1.0\"", false},
        {DCM_SeriesNumber, "\"NaN\"", false},
    };
    for (const Case& c : cases) {
        const std::string what = keywordOf(c.tag) + " " + c.value;
        QString error;
        const QByteArray body = "{\"" + jsonTagDigits(c.tag).toLatin1() + "\": {\"Value\": [" + c.value + "]}}";
        const std::unique_ptr<DcmDataset> dataset = DicomJsonReader::read(body, error);
        EXPECT_EQ(bool(dataset), c.taken) << what << ": " << error.toStdString();
        if (!dataset) {
            EXPECT_NE(error.toStdString().find(refusalName(c.tag)), std::string::npos) << what;
            continue;
        }
        DcmJsonFormatCompact format(OFFalse);
        std::ostringstream written;
        ASSERT_TRUE(DicomJsonWriter::write(written, *dataset, format, true, false).good()) << what;
        const std::unique_ptr<DcmDataset> again
            = DicomJsonReader::read(QByteArray::fromStdString(written.str()), error);
        ASSERT_TRUE(again) << what << " written as " << written.str() << ": " << error.toStdString();
        OFString first;
        OFString second;
        dataset->findAndGetOFString(c.tag, first);
        again->findAndGetOFString(c.tag, second);
        bool firstIsNumber = false;
        bool secondIsNumber = false;
        const double firstNumber = QString::fromLatin1(first.c_str()).toDouble(&firstIsNumber);
        const double secondNumber = QString::fromLatin1(second.c_str()).toDouble(&secondIsNumber);
        if (firstIsNumber) {
            EXPECT_TRUE(secondIsNumber && secondNumber == firstNumber) << what << " written as " << written.str();
        } else {
            EXPECT_EQ(second, first) << what << " written as " << written.str();
        }
    }
}

// A DS or IS sent as a JSON number keeps the number's own text where its VR holds it (what the
// client wrote, not the nearest double's 17 digits: 70.3, not 70.299999999999997), and is written
// back so; a longer one takes the shortest text of the same number, and with none that fits (a
// double a client computed) the nearest text of 16 characters, as the peers' DICOM libraries write it.
TEST(DicomJsonReaderTest, DecimalAndIntegerNumbersKeepTheirOwnText)
{
    struct Case {
        DcmTagKey tag;
        const char* number;
        const char* kept;  // null: refused
        const char* written = nullptr;  // null: as kept
    };
    const Case cases[] = {
        {DCM_PatientWeight, "70.3", "70.3"},
        {DCM_PatientWeight, "0.1", "0.1"},
        {DCM_PatientWeight, "1e308", "1e308"},
        {DCM_PatientWeight, "-1.5E-7", "-1.5E-7"},
        {DCM_PatientWeight, "-0", "-0"},
        {DCM_PatientWeight, "1234567890123456", "1234567890123456"},
        {DCM_PatientWeight, "0.100000000000000006", "0.1"},
        {DCM_PatientWeight, "100000000000000000000", "1e20"},
        {DCM_PatientWeight, "0.000000000000000001", "1e-18"},
        {DCM_PatientWeight, "123456789012345678", "1.2345678901e+17", "1.2345678901e17"},
        {DCM_PatientWeight, "1.23456789012345678", "1.23456789012346"},
        {DCM_PatientWeight, "0.30000000000000004", "0.30000000000000"},
        {DCM_PatientWeight, "0.3333333333333333", "0.33333333333333"},
        {DCM_PatientWeight, "0.6666666666666666", "0.66666666666667"},
        {DCM_PatientWeight, "-0.3333333333333333", "-0.3333333333333"},
        {DCM_PatientWeight, "2.0999999999999996", "2.10000000000000"},
        {DCM_PatientWeight, "1.2100000000000002", "1.21000000000000"},
        {DCM_PatientWeight, "123456789.12345679", "123456789.123457"},
        {DCM_PatientWeight, "-123456789.12345679", "-123456789.12346"},
        {DCM_PatientWeight, "12345678901234567", "1.2345678901e+16", "1.2345678901e16"},
        {DCM_PatientWeight, "-12345678901234567", "-1.234567890e+16", "-1.234567890e16"},
        {DCM_PatientWeight, "1.2345678901234567e-100", "1.234567890e-100"},
        {DCM_PatientWeight, "-0.000012345678901234567", "-1.234567890e-05"},
        {DCM_PatientWeight, "0.00012345678901234567", "0.00012345678901"},
        // Rounding beyond the largest double, or carrying into one more digit: one digit fewer.
        {DCM_PatientWeight, "1.7976931348623157e308", "1.79769313e+308", "1.79769313e308"},
        {DCM_PatientWeight, "9.999999999999998", "10.0000000000000"},
        {DCM_SeriesNumber, "-2147483648", "-2147483648"},
        {DCM_SeriesNumber, "1.0e3", "1000"},
        {DCM_SeriesNumber, "-0", "-0"},
    };
    for (const Case& c : cases) {
        const std::string what = keywordOf(c.tag) + " " + c.number;
        const QByteArray attribute = QByteArray("{\"Value\": [") + c.number + ", " + c.number + "]}";
        const ReadValue read = readValueOf(c.tag, attribute);
        if (!c.kept) {
            expectRead(read, c.tag, nullptr, what);
            continue;
        }
        expectRead(read, c.tag, (std::string(c.kept) + "\\" + c.kept).c_str(), what);
        QString error;
        const std::unique_ptr<DcmDataset> dataset
            = DicomJsonReader::read("{\"" + jsonTagDigits(c.tag).toLatin1() + "\": " + attribute + "}", error);
        ASSERT_TRUE(dataset) << what;
        DcmJsonFormatCompact format(OFFalse);
        std::ostringstream written;
        ASSERT_TRUE(DicomJsonWriter::write(written, *dataset, format, true, false).good()) << what;
        const std::string number = c.written ? c.written : c.kept;
        EXPECT_NE(written.str().find("\"Value\":[" + number + "," + number + "]"), std::string::npos)
            << what << " written as " << written.str();
    }
}

// A name's object with a group of another name (a misspelt one), or a group that is neither a
// string nor null, is refused naming the attribute: read as absent, it would empty the name. No
// group, or null ones, is an explicit empty name.
TEST(DicomJsonReaderTest, NamesOfGroupsItCantReadAreRefusedNamingTheAttribute)
{
    struct Case {
        const char* name;
        const char* kept;  // null: refused
    };
    const Case cases[] = {
        {R"({"alphabetic": "Lower^Case"})", nullptr},
        {R"({"a": 1})", nullptr},
        {R"({"Alphabetic": "Doe", "Phonetics": "do"})", nullptr},
        {R"({"Alphabetic": true})", nullptr},
        {R"({"Alphabetic": 12})", nullptr},
        {R"({"Alphabetic": ["x"]})", nullptr},
        {R"({"Alphabetic": {"x": 1}})", nullptr},
        {R"({"Ideographic": false})", nullptr},
        {R"({})", ""},
        {R"({"Alphabetic": null})", ""},
        {R"({"Alphabetic": "Doe^Jo", "Ideographic": null, "Phonetic": "do^jo"})", "Doe^Jo==do^jo"},
    };
    for (const Case& c : cases)
        expectRead(readValueOf(DCM_PatientName, QByteArray(R"({"vr": "PN", "Value": [)") + c.name + "]}"),
                   DCM_PatientName, c.kept, c.name);
}

// A value of a JSON kind its VR can't hold (a boolean, a nested array, an object for anything but
// a name), or a Value that is no array, is refused naming the attribute for every VR, never kept
// as an empty value that would erase the one it replaces.
TEST(DicomJsonReaderTest, ValuesOfAKindTheirVrCantHoldAreRefusedNamingTheAttribute)
{
    const std::string object = R"([{"Alphabetic": "DOE"}])";
    const std::string values[]
        = {"[true]", "[false]", R"([["A"]])", "[[]]", object, R"(["7", false])", "true", R"("7")", "{}"};
    for (const VrAttribute& attribute : vrAttributes) {
        for (const std::string& value : values) {
            const std::string what = keywordOf(attribute.tag) + " " + value;
            const ReadValue read = readValueOf(
                attribute.tag, QByteArray("{\"vr\": \"") + attribute.vr + "\", \"Value\": " + value.c_str() + "}");
            // A name's object, and a sequence's item (this one holds no attribute).
            if (value == object && QLatin1String(attribute.vr) == "PN")
                EXPECT_TRUE(read.read) << what << ": " << read.text;
            else if (value != object || QLatin1String(attribute.vr) != "SQ")
                expectRead(read, attribute.tag, nullptr, what);
        }
    }
}

// A JSON number no double holds is refused naming its attribute, whatever the VR, as the same text
// sent as a string is; Qt refused the whole body as "illegal number". A number JSON doesn't write
// stays refused so, and the same text in a string is no number.
TEST(DicomJsonReaderTest, NumbersNoDoubleHoldsAreRefusedNamingTheAttribute)
{
    const DcmTagKey tags[]
        = {DCM_PatientWeight, DCM_SeriesNumber,   DCM_PatientID, DCM_TimeRange, DCM_RecommendedDisplayFrameRateInFloat,
           DCM_Rows,          DCM_SelectorUVValue};
    for (const DcmTagKey& tag : tags) {
        for (const char* number : {"1e400", "-1E309", "1e-400", "2e+999999999999"}) {
            const std::string what = keywordOf(tag) + " " + number;
            const ReadValue read = readValueOf(tag, QByteArray("{\"Value\": [7, ") + number + "]}");
            expectRead(read, tag, nullptr, what);
            EXPECT_EQ(read.text.find("illegal number"), std::string::npos) << what;
        }
    }
    for (const char* malformed : {"01e400", "1.e400", "1e400.5", "-", "1e400e1", "+1e400"}) {
        const ReadValue read = readValueOf(DCM_PatientWeight, QByteArray("{\"Value\": [") + malformed + "]}");
        EXPECT_FALSE(read.read) << malformed;
        EXPECT_EQ(read.text.find(refusalName(DCM_PatientWeight)), std::string::npos) << malformed << ": " << read.text;
    }
    expectRead(readValueOf(DCM_PatientID, R"({"Value": ["1e400", "\"1e400\\"]})"), DCM_PatientID, "1e400\\\"1e400\\",
               "texts holding such numbers");
}

// The reader keeps numbers' own text but reads everything else as Qt's JSON parser does: escapes,
// surrogate pairs and lone surrogates, a byte order mark, the last of a repeated key.
TEST(DicomJsonReaderTest, TextsAndRepeatedKeysAreReadAsQtReadsThem)
{
    const QByteArray texts[] = {
        R"("a\u00e9\ud83d\ude00\n\"\\\/\t\b\f\r")",
        R"("\ud800x")",
        "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
        R"("a\u0000b")",
        "\"\x01\"",
        R"("")",
    };
    for (const QByteArray& text : texts) {
        const QByteArray body = "\xEF\xBB\xBF [ {\"00100020\":{\"vr\":\"LO\",\"Value\":[\"first\"]},\r\n\t"
                                "\"00100020\" : { \"Value\" : [ "
            + text + " ] , \"vr\" : \"LO\" } } ]";
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        ASSERT_EQ(parseError.error, QJsonParseError::NoError) << text.toStdString();
        const QByteArray expected = document.array()
                                        .at(0)
                                        .toObject()
                                        .value(QStringLiteral("00100020"))
                                        .toObject()
                                        .value(QStringLiteral("Value"))
                                        .toArray()
                                        .at(0)
                                        .toString()
                                        .toUtf8();
        QString error;
        const std::unique_ptr<DcmDataset> dataset = DicomJsonReader::read(body, error);
        ASSERT_TRUE(dataset) << text.toStdString() << ": " << error.toStdString();
        auto* read = dynamic_cast<DcmByteString*>(foundElement(*dataset, DCM_PatientID));
        ASSERT_NE(read, nullptr);
        char* value = nullptr;
        Uint32 length = 0;
        read->getString(value, length);
        EXPECT_EQ(QByteArray(value ? value : "", int(length)), expected) << text.toStdString();
    }
    // Of a key repeated in a large object Qt keeps the value its sort leaves last, not always the
    // text's last one ("first" here past 16 members): the reader keeps the same.
    for (int others : {1, 18, 40}) {
        QByteArray body = R"({"00100020": {"vr": "LO", "Value": ["first"]})";
        for (int i = 0; i < others; ++i)
            body += QStringLiteral(R"(, "0011%1": {"vr": "LO", "Value": ["x"]})").arg(0x1050 - i, 4, 16).toLatin1();
        body += R"(, "00100020": {"vr": "LO", "Value": ["last"]}})";
        const QString kept = QJsonDocument::fromJson(body)
                                 .object()
                                 .value(QStringLiteral("00100020"))
                                 .toObject()
                                 .value(QStringLiteral("Value"))
                                 .toArray()
                                 .at(0)
                                 .toString();
        QString error;
        const std::unique_ptr<DcmDataset> dataset = DicomJsonReader::read(body, error);
        ASSERT_TRUE(dataset) << others << ": " << error.toStdString();
        OFString read;
        dataset->findAndGetOFString(DCM_PatientID, read);
        EXPECT_EQ(QString::fromLatin1(read.c_str()), kept) << others << " other attributes";
    }
}
