#include "ExactValues.h"

#include "support/QtPrinters.h"
#include "support/StrictJson.h"

#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dctag.h"

#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace ExactValues {

namespace {

const char* const creator = "EXACT VALUES";

struct Floating {
    DcmEVR vr;
    Uint16 element;
};
const Floating floatings[] = {{EVR_FD, 0x1001}, {EVR_FL, 0x1002}};

struct Binary {
    DcmEVR vr;
    Uint16 element;
    const char* values;
};
const Binary binaries[] = {
    {EVR_OW, 0x1003, "0102\\fffe"}, {EVR_OF, 0x1004, "1.5\\-2"}, {EVR_OD, 0x1005, "1.5\\-3"},
    {EVR_OL, 0x1006, "1\\258"},     {EVR_OV, 0x1007, "1\\258"},
};

// DS and IS values in the forms DICOM allows and modalities send, and the JSON values they answer
// as: numbers every strict JSON reader takes, null for an empty value, a string for a DS longer than
// its VR holds.
struct DecimalForms {
    DcmEVR vr;
    Uint16 element;
    const char* stored;
    const char* json;
};
const DecimalForms decimalForms[] = {
    {EVR_DS, 0x1008, R"(5.\-5.\12.\1.e0\5.E-2\ 12. \.5\-.5\+5\00012\\0e5\+.5e-3\1E+02\70.3)",
     "[5.0,-5.0,12.0,1.0e0,5.0E-2,12.0,0.5,-0.5,5,12,null,0e5,0.5e-3,1E02,70.3]"},
    {EVR_IS, 0x1009, R"(+5\00012\-0012\ 7 \\2147483647)", "[5,12,-12,7,null,2147483647]"},
    {EVR_DS, 0x100A, "123456789.12345678", R"(["123456789.12345678"])"},
};

QString jsonTag(Uint16 element)
{
    return QStringLiteral("0009%1").arg(element, 4, 16, QLatin1Char('0')).toUpper();
}

// The Native DICOM Model names a private element by its element number within the block.
QString xmlTag(Uint16 element)
{
    return QStringLiteral("0009%1").arg(element & 0xFF, 4, 16, QLatin1Char('0')).toUpper();
}

std::vector<FloatingEdgeValues::Case> casesOf(DcmEVR vr, Chosen chosen)
{
    std::vector<FloatingEdgeValues::Case> cases;
    for (const FloatingEdgeValues::Case& c : FloatingEdgeValues::cases()) {
        if (c.vr == vr && chosen(c))
            cases.push_back(c);
    }
    return cases;
}

// The top-level attributes of a Native DICOM Model document by tag: their Value texts, or their
// InlineBinary text as one value.
struct NativeModel {
    QMap<QString, QStringList> values;
    QString error;
};

NativeModel readNativeModel(const QByteArray& document)
{
    NativeModel read;
    QXmlStreamReader reader(document);
    int depth = 0;
    QString tag;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && ++depth == 2)
            tag = reader.attributes().value(QStringLiteral("tag")).toString();
        else if (reader.isEndElement())
            --depth;
        else if (reader.isCharacters() && !reader.isWhitespace() && depth == 3)
            read.values[tag] << reader.text().toString();
    }
    if (reader.hasError())
        read.error = reader.errorString();
    return read;
}

}  // namespace

bool every(const FloatingEdgeValues::Case&)
{
    return true;
}

void put(DcmItem& item, Chosen chosen)
{
    ASSERT_TRUE(item.putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), creator).good());
    for (const Floating& floating : floatings) {
        std::vector<double> values;
        for (const FloatingEdgeValues::Case& c : casesOf(floating.vr, chosen))
            values.push_back(c.value);
        DcmTag tag(0x0009, floating.element, floating.vr);
        tag.setPrivateCreator(creator);
        if (floating.vr == EVR_FD) {
            ASSERT_TRUE(item.putAndInsertFloat64Array(tag, values.data(), values.size()).good());
            continue;
        }
        const std::vector<Float32> floats(values.begin(), values.end());
        ASSERT_TRUE(item.putAndInsertFloat32Array(tag, floats.data(), floats.size()).good());
    }
    for (const Binary& binary : binaries) {
        DcmTag tag(0x0009, binary.element, binary.vr);
        tag.setPrivateCreator(creator);
        ASSERT_TRUE(item.putAndInsertString(tag, binary.values).good()) << binary.values;
    }
    for (const DecimalForms& forms : decimalForms) {
        DcmTag tag(0x0009, forms.element, forms.vr);
        tag.setPrivateCreator(creator);
        ASSERT_TRUE(item.putAndInsertString(tag, forms.stored).good()) << forms.stored;
    }
}

void expectJson(const QJsonObject& dataset, Chosen chosen)
{
    for (const Floating& floating : floatings) {
        const QJsonArray read = dataset[jsonTag(floating.element)].toObject()[QStringLiteral("Value")].toArray();
        const std::vector<FloatingEdgeValues::Case> cases = casesOf(floating.vr, chosen);
        ASSERT_EQ(read.size(), int(cases.size())) << DcmVR(floating.vr).getVRName();
        for (int index = 0; index < read.size(); ++index) {
            const FloatingEdgeValues::Case& c = cases[size_t(index)];
            if (!std::isfinite(c.value))
                EXPECT_EQ(read[index].toString().toStdString(), c.text);
            else if (c.vr == EVR_FD)
                EXPECT_TRUE(FloatingEdgeValues::same(c.value, read[index].toDouble())) << c.text;
            else
                EXPECT_TRUE(FloatingEdgeValues::same(c.value, float(read[index].toDouble()))) << c.text;
        }
    }
}

void expectJsonNegativeZeros(const QByteArray& body, Chosen chosen)
{
    int zeros = 0;
    for (const FloatingEdgeValues::Case& c : FloatingEdgeValues::cases())
        zeros += chosen(c) && c.value == 0 && std::signbit(c.value) ? 1 : 0;
    const QString text = QString::fromUtf8(body);
    EXPECT_GE(text.count(QRegularExpression(QStringLiteral(R"(-0\.0(?![\d.eE]))"))), zeros);
    EXPECT_EQ(text.count(QRegularExpression(QStringLiteral(R"((?<![\w.])-0(?![\d.eE]))"))), 0) << body.toStdString();
}

void expectDecimalForms(const QByteArray& body)
{
    const QString problem = StrictJson::problem(body);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    const QByteArray compact = QByteArray(body).replace(' ', "").replace('\n', "");
    for (const DecimalForms& forms : decimalForms) {
        const QByteArray written = "\"" + jsonTag(forms.element).toLatin1() + "\":{\"vr\":\""
            + DcmVR(forms.vr).getVRName() + "\",\"Value\":" + forms.json + "}";
        EXPECT_TRUE(compact.contains(written)) << written.toStdString() << "\n" << body.left(4000).toStdString();
    }
}

void expectXml(const QByteArray& document, const QJsonObject& json, Chosen chosen)
{
    const NativeModel read = readNativeModel(document);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    for (const Floating& floating : floatings) {
        QStringList texts;
        for (const FloatingEdgeValues::Case& c : casesOf(floating.vr, chosen))
            texts << QLatin1String(c.text);
        EXPECT_EQ(read.values.value(xmlTag(floating.element)), texts) << DcmVR(floating.vr).getVRName();
    }
    for (const Binary& binary : binaries) {
        const QString inJson = json[jsonTag(binary.element)].toObject()[QStringLiteral("InlineBinary")].toString();
        EXPECT_FALSE(inJson.isEmpty()) << DcmVR(binary.vr).getVRName();
        EXPECT_EQ(read.values.value(xmlTag(binary.element)), QStringList{inJson}) << DcmVR(binary.vr).getVRName();
    }
}

}
