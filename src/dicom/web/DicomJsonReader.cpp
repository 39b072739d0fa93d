#include "dicom/web/DicomJsonReader.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcvrobow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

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

QString jsonValueText(const QJsonValue& value, DcmEVR vr)
{
    if (vr == EVR_PN)
        return jsonPersonName(value);
    return value.isDouble() ? jsonNumberText(value.toDouble()) : value.toString();
}

bool readJsonSequence(const QJsonArray& values, DcmSequenceOfItems& sequence, QString& error)
{
    for (const QJsonValue& value : values) {
        auto item = std::make_unique<DcmItem>();
        if (!value.isObject()) {
            error = QStringLiteral("a sequence item is not an object");
            return false;
        }
        if (!readJsonItem(value.toObject(), *item, error) || sequence.insert(item.get()).bad())
            return false;
        item.release();
    }
    return true;
}

bool readJsonBinary(const QString& base64, DcmElement& element, QString& error)
{
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    const DcmEVR vr = element.getTag().getEVR();
    if (vr == EVR_OB || vr == EVR_UN)
        return element.putUint8Array(reinterpret_cast<const Uint8*>(bytes.constData()), Uint32(bytes.size())).good();
    if (vr == EVR_OW)
        return element.putUint16Array(reinterpret_cast<const Uint16*>(bytes.constData()), Uint32(bytes.size() / 2))
            .good();
    error = QStringLiteral("inline binary of VR %1 is not taken").arg(QLatin1String(element.getTag().getVRName()));
    return false;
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
    DcmTag tag(group, number);
    const QString vrName = attribute.value(QStringLiteral("vr")).toString();
    if (!vrName.isEmpty())
        tag.setVR(DcmVR(vrName.toLatin1().constData()));
    DcmElement* element = DcmItem::newDicomElement(tag);
    if (!element) {
        error = QStringLiteral("no element for %1").arg(key);
        return false;
    }
    std::unique_ptr<DcmElement> owned(element);
    const QJsonArray values = attribute.value(QStringLiteral("Value")).toArray();
    bool filled = true;
    if (tag.getEVR() == EVR_SQ) {
        filled = readJsonSequence(values, *static_cast<DcmSequenceOfItems*>(element), error);
    } else if (attribute.contains(QStringLiteral("InlineBinary"))) {
        filled = readJsonBinary(attribute.value(QStringLiteral("InlineBinary")).toString(), *element, error);
    } else if (!values.isEmpty()) {
        QStringList texts;
        for (const QJsonValue& value : values)
            texts << jsonValueText(value, tag.getEVR());
        // By its length: a NUL character stays in the value for the reader's caller to see.
        const QByteArray text = texts.join(QLatin1Char('\\')).toUtf8();
        filled = element->putString(text.constData(), Uint32(text.size())).good();
        if (!filled)
            error = QStringLiteral("the value of %1 does not fit its VR").arg(key);
    }
    if (!filled || item.insert(element, OFTrue).bad())
        return false;
    owned.release();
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
