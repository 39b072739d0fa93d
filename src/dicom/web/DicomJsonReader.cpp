#include "dicom/web/DicomJsonReader.h"

#include "dcmtk/dcmdata/dcbytstr.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dctag.h"
#include "dcmtk/dcmdata/dcvr.h"
#include "dcmtk/dcmdata/dcvruv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <cstring>

namespace {

bool readJsonItem(const QJsonObject& object, DcmItem& item, QString& error);

// A JSON number as DICOM writes it: integers without a fraction.
QString jsonNumberText(double number)
{
    if (std::floor(number) == number && std::fabs(number) < 9007199254740992.0)
        return QString::number(static_cast<qint64>(number));
    return QString::number(number, 'g', 17);
}

// A person name's alphabetic, ideographic and phonetic groups joined by "=".
QString jsonPersonName(const QJsonValue& value)
{
    if (!value.isObject())
        return value.toString();
    const QJsonObject name = value.toObject();
    QStringList groups{name.value(QStringLiteral("Alphabetic")).toString(),
                       name.value(QStringLiteral("Ideographic")).toString(),
                       name.value(QStringLiteral("Phonetic")).toString()};
    while (!groups.isEmpty() && groups.last().isEmpty())
        groups.removeLast();
    return groups.join(QLatin1Char('='));
}

// A tag as DICOM JSON writes it ("00100010") in the toolkit's form ("(0010,0010)"); any other text
// stays as it is, for the element to judge.
QString jsonTagText(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    if (!digits.match(text).hasMatch())
        return text;
    return QStringLiteral("(%1,%2)").arg(text.left(4), text.mid(4));
}

// A value as the element takes it: a name's groups from its object, the tag form only for an AT
// element, so that a text keeps the text it was sent with whatever VR the body names.
QString jsonValueText(const QJsonValue& value, DcmEVR sentVr, const DcmElement& element)
{
    if (sentVr == EVR_PN || value.isObject())
        return jsonPersonName(value);
    if (element.ident() == EVR_AT)
        return jsonTagText(value.toString());
    return value.isDouble() ? jsonNumberText(value.toDouble()) : value.toString();
}

// An attribute as a refusal names it: its keyword, when the dictionary has one, and its tag.
QString attributeName(DcmTag tag)
{
    const QString tagText = QString::fromLatin1(tag.toString().c_str());
    const char* keyword = tag.getTagName();
    if (keyword == nullptr || std::strcmp(keyword, DcmTag_ERROR_TagName) == 0)
        return tagText;
    return QStringLiteral("%1 %2").arg(QLatin1String(keyword), tagText);
}

bool readJsonSequence(const QJsonArray& values, DcmSequenceOfItems& sequence, QString& error)
{
    for (const QJsonValue& value : values) {
        auto item = std::make_unique<DcmItem>();
        if (!value.isObject()) {
            error = QStringLiteral("an item of %1 is not an object").arg(attributeName(sequence.getTag()));
            return false;
        }
        if (!readJsonItem(value.toObject(), *item, error))
            return false;
        if (sequence.insert(item.get()).bad()) {
            error = QStringLiteral("an item of %1 can't be kept").arg(attributeName(sequence.getTag()));
            return false;
        }
        item.release();
    }
    return true;
}

// The bytes as the values of a binary VR, in the machine's byte order as DICOM JSON sends them; a
// trailing part shorter than one value is dropped.
OFCondition putBinary(DcmElement& element, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    const auto count = [&bytes](std::size_t valueSize) { return static_cast<unsigned long>(bytes.size()) / valueSize; };
    switch (element.getTag().getEVR()) {
    case EVR_OB:
    case EVR_UN:
        return element.putUint8Array(reinterpret_cast<const Uint8*>(data), count(1));
    case EVR_OW:
        return element.putUint16Array(reinterpret_cast<const Uint16*>(data), count(2));
    case EVR_OL:
        return element.putUint32Array(reinterpret_cast<const Uint32*>(data), count(4));
    case EVR_OF:
        return element.putFloat32Array(reinterpret_cast<const Float32*>(data), count(4));
    case EVR_OD:
        return element.putFloat64Array(reinterpret_cast<const Float64*>(data), count(8));
    case EVR_OV:
        if (auto* veryLong = dynamic_cast<DcmUnsigned64bitVeryLong*>(&element))
            return veryLong->putUint64Array(reinterpret_cast<const Uint64*>(data), count(8));
        return EC_IllegalCall;
    default:
        return EC_IllegalCall;
    }
}

bool readJsonBinary(const QString& base64, DcmElement& element, QString& error)
{
    if (putBinary(element, QByteArray::fromBase64(base64.toLatin1())).good())
        return true;
    error = QStringLiteral("inline binary of VR %1 is not taken for %2")
                .arg(QLatin1String(element.getTag().getVRName()), attributeName(element.getTag()));
    return false;
}

bool readJsonTexts(const QJsonArray& values, DcmEVR sentVr, DcmElement& element, QString& error)
{
    // A tag read as a number would be another number (0x00100010 as 100010): refused as not fitting.
    if (sentVr == EVR_AT && element.ident() != EVR_AT && !dynamic_cast<DcmByteString*>(&element)) {
        error = QStringLiteral("%1 is %2, not AT")
                    .arg(attributeName(element.getTag()), QLatin1String(element.getTag().getVRName()));
        return false;
    }
    QStringList texts;
    for (const QJsonValue& value : values)
        texts << jsonValueText(value, sentVr, element);
    // By its length: a NUL character stays in the value for the reader's caller to see.
    const QByteArray text = texts.join(QLatin1Char('\\')).toUtf8();
    if (element.putString(text.constData(), Uint32(text.size())).good())
        return true;
    error = QStringLiteral("the value of %1 does not fit its VR").arg(attributeName(element.getTag()));
    return false;
}

// A private attribute, or any other the dictionary has no VR for, is read with the VR it was
// sent with; every other with its dictionary VR (a text sent with another text VR still reads).
bool takesSentVr(const DcmTag& tag, const DcmVR& sentVr)
{
    const DcmEVR known = tag.getEVR();
    return (known == EVR_UNKNOWN || known == EVR_UNKNOWN2B) && sentVr.isStandard();
}

// The element for an attribute; null when no element can hold it.
std::unique_ptr<DcmElement> newJsonElement(const DcmTag& tag, const DcmVR& sentVr)
{
    if (!takesSentVr(tag, sentVr))
        return std::unique_ptr<DcmElement>(DcmItem::newDicomElement(tag));
    DcmTag typed(tag);
    typed.setVR(sentVr);
    DcmElement* element = nullptr;
    if (DcmItem::newDicomElementWithVR(element, typed).bad())
        return nullptr;
    return std::unique_ptr<DcmElement>(element);
}

// Items, or their absence, in an attribute that was sent as a sequence or is one. Items go only
// into a sequence, and a sequence takes nothing else: either is refused naming the attribute. One
// sent without items is kept empty, as it always was, whatever its VR.
bool fillJsonSequence(const QJsonArray& values, DcmEVR sentVr, bool binary, DcmElement& element, QString& error)
{
    const bool sentAsSequence = sentVr == EVR_SQ;
    if (values.isEmpty() && (sentAsSequence || !binary))
        return true;
    if (element.ident() != EVR_SQ) {
        error = QStringLiteral("%1 is not a sequence").arg(attributeName(element.getTag()));
        return false;
    }
    if (!sentAsSequence) {
        error = QStringLiteral("%1 is a sequence, not %2")
                    .arg(attributeName(element.getTag()), QLatin1String(DcmVR(sentVr).getVRName()));
        return false;
    }
    return readJsonSequence(values, static_cast<DcmSequenceOfItems&>(element), error);
}

bool fillJsonElement(const QJsonObject& attribute, DcmEVR sentVr, DcmElement& element, QString& error)
{
    const QJsonArray values = attribute.value(QStringLiteral("Value")).toArray();
    const bool binary = attribute.contains(QStringLiteral("InlineBinary"));
    if (sentVr == EVR_SQ || element.ident() == EVR_SQ)
        return fillJsonSequence(values, sentVr, binary, element, error);
    if (binary)
        return readJsonBinary(attribute.value(QStringLiteral("InlineBinary")).toString(), element, error);
    return values.isEmpty() || readJsonTexts(values, sentVr, element, error);
}

bool readJsonElement(const QString& key, const QJsonObject& attribute, DcmItem& item, QString& error)
{
    bool groupOk = false;
    bool elementOk = false;
    const Uint16 group = Uint16(key.left(4).toUInt(&groupOk, 16));
    const Uint16 number = Uint16(key.mid(4).toUInt(&elementOk, 16));
    if (key.size() != 8 || !groupOk || !elementOk) {
        error = QStringLiteral("\"%1\" is not a tag").arg(key);
        return false;
    }
    const DcmTag tag(group, number);
    const QString vrName = attribute.value(QStringLiteral("vr")).toString();
    const DcmVR sentVr = vrName.isEmpty() ? tag.getVR() : DcmVR(vrName.toLatin1().constData());
    std::unique_ptr<DcmElement> element = newJsonElement(tag, sentVr);
    if (!element) {
        error = QStringLiteral("no element for %1").arg(key);
        return false;
    }
    if (!fillJsonElement(attribute, sentVr.getEVR(), *element, error))
        return false;
    if (item.insert(element.get(), OFTrue).bad()) {
        error = QStringLiteral("%1 can't be kept").arg(attributeName(element->getTag()));
        return false;
    }
    element.release();
    return true;
}

bool readJsonItem(const QJsonObject& object, DcmItem& item, QString& error)
{
    for (auto attribute = object.begin(); attribute != object.end(); ++attribute) {
        if (!attribute->isObject()) {
            error = QStringLiteral("attribute %1 is not an object").arg(attribute.key());
            return false;
        }
        if (!readJsonElement(attribute.key(), attribute->toObject(), item, error))
            return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<DcmDataset> DicomJsonReader::read(const QByteArray& json, QString& error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = parseError.errorString();
        return nullptr;
    }
    const QJsonArray all = document.array();
    const QJsonValue first = document.isArray() ? all.at(0) : QJsonValue(document.object());
    if (!first.isObject()) {
        error = QStringLiteral("no data set object");
        return nullptr;
    }
    auto dataset = std::make_unique<DcmDataset>();
    if (!readJsonItem(first.toObject(), *dataset, error))
        return nullptr;
    dataset->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    return dataset;
}
