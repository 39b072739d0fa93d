#include "dicom/web/DicomJsonReader.h"

#include "dicom/web/DicomJsonNumbers.h"
#include "dicom/web/ExactJsonValue.h"

#include "dcmtk/dcmdata/dcbytstr.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dctag.h"
#include "dcmtk/dcmdata/dcvr.h"
#include "dcmtk/dcmdata/dcvruv.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

bool readJsonItem(const ExactJsonValue& object, DcmItem& item, QString& error);

// A tag as DICOM JSON writes it ("00100010") in the toolkit's form ("(0010,0010)"); any other text
// stays as it is, for the element to judge.
QString jsonTagText(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    if (!digits.match(text).hasMatch())
        return text;
    return QStringLiteral("(%1,%2)").arg(text.left(4), text.mid(4));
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

bool readJsonSequence(const std::vector<ExactJsonValue>& values, DcmSequenceOfItems& sequence, QString& error)
{
    for (const ExactJsonValue& value : values) {
        auto item = std::make_unique<DcmItem>();
        if (!value.isObject()) {
            error = QStringLiteral("an item of %1 is not an object").arg(attributeName(sequence.getTag()));
            return false;
        }
        if (!readJsonItem(value, *item, error))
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

// A person name's alphabetic, ideographic and phonetic groups joined by "=". A group of any other
// name, or one that is neither a string nor null, is refused naming the attribute: read as absent it
// would empty the name ({"alphabetic": "Doe"}).
bool jsonPersonName(const ExactJsonValue& name, const DcmElement& element, QString& text, QString& error)
{
    static const QStringList groupNames{QStringLiteral("Alphabetic"), QStringLiteral("Ideographic"),
                                        QStringLiteral("Phonetic")};
    for (const ExactJsonValue::Member& group : name.members()) {
        if (!groupNames.contains(group.key)) {
            error = QStringLiteral("a name of %1 has the group \"%2\", which is none of %3")
                        .arg(attributeName(element.getTag()), group.key, groupNames.join(QStringLiteral(", ")));
            return false;
        }
        if (!group.value.isString() && group.value.kind() != ExactJsonValue::Kind::Null) {
            error = QStringLiteral("the %1 group of a name of %2 is neither a string nor null")
                        .arg(group.key, attributeName(element.getTag()));
            return false;
        }
    }
    QStringList groups;
    for (const QString& groupName : groupNames)
        groups << name.member(groupName).string();
    while (!groups.isEmpty() && groups.last().isEmpty())
        groups.removeLast();
    text = groups.join(QLatin1Char('='));
    return true;
}

// Why a value is refused, naming the attribute.
QString refusal(DicomJsonNumbers::Fit fit, const DcmElement& element)
{
    const QString name = attributeName(element.getTag());
    const QLatin1String vr(DcmVR(element.ident()).getVRName());
    switch (fit) {
    case DicomJsonNumbers::Fit::NoInteger:
        return QStringLiteral("a value of %1 is no integer, as %2 needs").arg(name, vr);
    case DicomJsonNumbers::Fit::OutOfRange:
        return QStringLiteral("a value of %1 is out of the range of %2").arg(name, vr);
    default:
        return QStringLiteral("a value of %1 is no number as %2 writes one").arg(name, vr);
    }
}

// The JSON kinds no text holds, as a refusal names them; null for the kinds texts take.
const char* kindNoTextHolds(const ExactJsonValue& value, DcmEVR sentVr, const DcmElement& element)
{
    switch (value.kind()) {
    case ExactJsonValue::Kind::Bool:
        return "a boolean";
    case ExactJsonValue::Kind::Array:
        return "an array";
    case ExactJsonValue::Kind::Object:
        return sentVr == EVR_PN || element.ident() == EVR_PN ? nullptr : "an object";
    default:
        return nullptr;
    }
}

// A JSON number as the element's text: IS and DS keep the number's own text where they can.
DicomJsonNumbers::Fit jsonNumberText(const QByteArray& number, const DcmElement& element, QString& text)
{
    const DcmEVR vr = element.ident();
    if (vr == EVR_IS || vr == EVR_DS)
        return DicomJsonNumbers::decimalText(number, vr, text);
    const std::optional<QString> read = DicomJsonNumbers::text(number);
    if (!read)
        return DicomJsonNumbers::Fit::OutOfRange;
    text = *read;
    return DicomJsonNumbers::Fit::Fits;
}

// A value as the element takes it: a name's groups from its object, a number's text, the tag form
// only for an AT element, so that a text keeps the text it was sent with whatever VR the body
// names. A value of a kind no text holds (a boolean, an array, an object for anything but a name)
// is refused naming the attribute, never kept as an empty value.
bool jsonValueText(const ExactJsonValue& value, DcmEVR sentVr, const DcmElement& element, QString& text, QString& error)
{
    if (const char* kind = kindNoTextHolds(value, sentVr, element)) {
        error = QStringLiteral("a value of %1 is %2, which %3 can't hold")
                    .arg(attributeName(element.getTag()), QLatin1String(kind),
                         QLatin1String(DcmVR(element.ident()).getVRName()));
        return false;
    }
    if (value.isObject())
        return jsonPersonName(value, element, text, error);
    if (value.isNumber()) {
        const DicomJsonNumbers::Fit fit = jsonNumberText(value.numberText(), element, text);
        if (fit != DicomJsonNumbers::Fit::Fits)
            error = refusal(fit, element);
        return fit == DicomJsonNumbers::Fit::Fits;
    }
    text = sentVr == EVR_PN || element.ident() != EVR_AT ? value.string() : jsonTagText(value.string());
    return true;
}

// Each value of an IS or DS text written as its VR writes a number, so that the writers send it
// back as a JSON number a JSON reader takes again.
DicomJsonNumbers::Fit textsFit(const QByteArray& text, const DcmElement& element)
{
    const DcmEVR vr = element.ident();
    if (vr != EVR_IS && vr != EVR_DS)
        return DicomJsonNumbers::Fit::Fits;
    for (const QByteArray& value : text.split('\\')) {
        const auto fit = DicomJsonNumbers::textFit(std::string_view(value.constData(), std::size_t(value.size())), vr);
        if (fit != DicomJsonNumbers::Fit::Fits)
            return fit;
    }
    return DicomJsonNumbers::Fit::Fits;
}

bool readJsonTexts(const std::vector<ExactJsonValue>& values, DcmEVR sentVr, DcmElement& element, QString& error)
{
    QStringList texts;
    for (const ExactJsonValue& value : values) {
        QString text;
        if (!jsonValueText(value, sentVr, element, text, error))
            return false;
        texts << text;
    }
    // By its length: a NUL character stays in the value for the reader's caller to see.
    const QByteArray text = texts.join(QLatin1Char('\\')).toUtf8();
    const DicomJsonNumbers::Fit fit = textsFit(text, element);
    if (fit != DicomJsonNumbers::Fit::Fits) {
        error = refusal(fit, element);
        return false;
    }
    if (element.putString(text.constData(), Uint32(text.size())).good())
        return true;
    error = QStringLiteral("the value of %1 does not fit its VR").arg(attributeName(element.getTag()));
    return false;
}

// A value that can't be read as the element's VR is refused naming the attribute: a tag sent for a
// number would be read as another number (0x00100010 as 100010), a number sent for a tag as none.
bool readJsonValues(const std::vector<ExactJsonValue>& values, DcmEVR sentVr, DcmElement& element, QString& error)
{
    if (sentVr == EVR_AT && element.ident() != EVR_AT && !dynamic_cast<DcmByteString*>(&element)) {
        error = QStringLiteral("%1 is %2, not AT")
                    .arg(attributeName(element.getTag()), QLatin1String(element.getTag().getVRName()));
        return false;
    }
    const auto isNumber = [](const ExactJsonValue& value) { return value.isNumber(); };
    if (element.ident() == EVR_AT && std::any_of(values.begin(), values.end(), isNumber)) {
        const QString sent = sentVr == EVR_AT ? QStringLiteral("a number") : QLatin1String(DcmVR(sentVr).getVRName());
        error = QStringLiteral("%1 is AT, not %2").arg(attributeName(element.getTag()), sent);
        return false;
    }
    if (!DicomJsonNumbers::holdsBinary(element))
        return readJsonTexts(values, sentVr, element, error);
    const DicomJsonNumbers::Fit fit = DicomJsonNumbers::putBinary(values, element);
    if (fit == DicomJsonNumbers::Fit::Fits)
        return true;
    error = refusal(fit, element);
    return false;
}

// A private attribute, or any other the dictionary has no VR for, is read with the VR it was
// sent with, as is one the dictionary gives the choice of US or SS (a pixel value) when it was sent
// as one of them; every other with its dictionary VR (a text sent with another text VR still reads).
bool takesSentVr(const DcmTag& tag, const DcmVR& sentVr)
{
    const DcmEVR known = tag.getEVR();
    if (known == EVR_xs || known == EVR_lt)
        return sentVr.isStandard() && DcmVR(known).isEquivalent(sentVr);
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
bool fillJsonSequence(const std::vector<ExactJsonValue>& values, DcmEVR sentVr, bool binary, DcmElement& element,
                      QString& error)
{
    const bool sentAsSequence = sentVr == EVR_SQ;
    if (values.empty() && (sentAsSequence || !binary))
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

bool fillJsonElement(const ExactJsonValue& attribute, DcmEVR sentVr, DcmElement& element, QString& error)
{
    // A Value that is no array would leave the attribute empty, erasing what an update replaces.
    const ExactJsonValue& sent = attribute.member(QStringLiteral("Value"));
    if (sent.kind() != ExactJsonValue::Kind::Array && sent.kind() != ExactJsonValue::Kind::Null) {
        error = QStringLiteral("the Value of %1 is no array").arg(attributeName(element.getTag()));
        return false;
    }
    const std::vector<ExactJsonValue>& values = sent.items();
    const bool binary = attribute.contains(QStringLiteral("InlineBinary"));
    if (sentVr == EVR_SQ || element.ident() == EVR_SQ)
        return fillJsonSequence(values, sentVr, binary, element, error);
    if (binary)
        return readJsonBinary(attribute.member(QStringLiteral("InlineBinary")).string(), element, error);
    return values.empty() || readJsonValues(values, sentVr, element, error);
}

bool readJsonElement(const QString& key, const ExactJsonValue& attribute, DcmItem& item, QString& error)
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
    const QString vrName = attribute.member(QStringLiteral("vr")).string();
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

bool readJsonItem(const ExactJsonValue& object, DcmItem& item, QString& error)
{
    for (const ExactJsonValue::Member& attribute : object.members()) {
        if (!attribute.value.isObject()) {
            error = QStringLiteral("attribute %1 is not an object").arg(attribute.key);
            return false;
        }
        if (!readJsonElement(attribute.key, attribute.value, item, error))
            return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<DcmDataset> DicomJsonReader::read(const QByteArray& json, QString& error)
{
    const std::optional<ExactJsonValue> document = ExactJsonValue::parse(json, error);
    if (!document)
        return nullptr;
    const std::vector<ExactJsonValue>& all = document->items();
    const ExactJsonValue* first = document->isObject() ? &*document : all.empty() ? nullptr : &all.front();
    if (!first || !first->isObject()) {
        error = QStringLiteral("no data set object");
        return nullptr;
    }
    auto dataset = std::make_unique<DcmDataset>();
    if (!readJsonItem(*first, *dataset, error))
        return nullptr;
    dataset->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    return dataset;
}
