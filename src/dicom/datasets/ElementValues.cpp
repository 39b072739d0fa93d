#include "dicom/datasets/ElementValues.h"

#include "core/logging/LogStream.h"
#include "dicom/datasets/DicomStringCodec.h"

#include "dcmtk/dcmdata/dcbytstr.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcvrat.h"
#include "dcmtk/dcmdata/dcvrfd.h"
#include "dcmtk/dcmdata/dcvrfl.h"
#include "dcmtk/dcmdata/dcvrobow.h"
#include "dcmtk/dcmdata/dcvrsl.h"
#include "dcmtk/dcmdata/dcvrss.h"
#include "dcmtk/dcmdata/dcvrul.h"
#include "dcmtk/dcmdata/dcvrus.h"

#include <algorithm>

namespace {

bool textToVariant(DcmByteString& element, QVariant& value, const QString& characterSet)
{
    char* raw = nullptr;
    const OFCondition read = element.getString(raw);
    if (element.getVM() >= 2) {
        // Several values are decoded as one text, never per value or per name component.
        value = read.good() && raw ? QVariant(decodeDicomString(raw, characterSet, "")) : QVariant();
        return true;
    }
    if (read.bad())
        return true;
    if (!raw) {
        value = QVariant();
        return true;
    }
    const char* delimiters = element.getVR() == EVR_PN ? "=^" : "";
    value = decodeDicomString(raw, characterSet, delimiters);
    return true;
}

// Reads numbers of one VR with its DcmElement getter; Value is the type the map carries.
template <typename Dcm, typename Value>
bool numbersToVariant(DcmElement& element, OFCondition (DcmElement::*get)(Dcm&, const unsigned long), QVariant& value)
{
    const unsigned long count = element.getVM();
    if (count >= 2) {
        QVariantList numbers;
        numbers.reserve(int(count));
        for (unsigned long position = 0; position < count; ++position) {
            Dcm number{};
            if ((element.*get)(number, position).bad())
                number = Dcm{};
            numbers.append(QVariant::fromValue(Value(number)));
        }
        value = numbers;
        return true;
    }
    Dcm number{};
    if ((element.*get)(number, 0).good())
        value = QVariant::fromValue(Value(number));
    return true;
}

bool tagToVariant(DcmAttributeTag& element, QVariant& value)
{
    DcmTagKey tag;
    if (element.getTagVal(tag, 0).good())
        value = (uint(tag.getGroup()) << 16) + tag.getElement();
    return true;
}

// Where a text value ends once the NUL bytes that pad it are left out.
const char* endBeforeNulPadding(const char* first, const char* last)
{
    while (last != first && *(last - 1) == '\0')
        --last;
    return last;
}

bool bytesToVariant(DcmOtherByteOtherWord& element, QVariant& value)
{
    if (!element.valueLoaded() || element.getTag() == DCM_PixelData)
        return false;
    const Uint32 length = element.getLength();
    QByteArray bytes(int(length), Qt::Uninitialized);
    if (length == 0 || element.getPartialValue(bytes.data(), 0, length).good())
        value = bytes;
    return true;
}

}  // namespace

bool elementToVariant(DcmElement* element, QVariant& value, const QString& characterSet)
{
    if (auto text = dynamic_cast<DcmByteString*>(element))
        return textToVariant(*text, value, characterSet);
    if (dynamic_cast<DcmSignedShort*>(element))
        return numbersToVariant<Sint16, int>(*element, &DcmElement::getSint16, value);
    if (dynamic_cast<DcmSignedLong*>(element))
        return numbersToVariant<Sint32, int>(*element, &DcmElement::getSint32, value);
    if (dynamic_cast<DcmUnsignedShort*>(element))
        return numbersToVariant<Uint16, int>(*element, &DcmElement::getUint16, value);
    if (dynamic_cast<DcmUnsignedLong*>(element))
        return numbersToVariant<Uint32, uint>(*element, &DcmElement::getUint32, value);
    if (dynamic_cast<DcmFloatingPointSingle*>(element))
        return numbersToVariant<Float32, float>(*element, &DcmElement::getFloat32, value);
    if (dynamic_cast<DcmFloatingPointDouble*>(element))
        return numbersToVariant<Float64, double>(*element, &DcmElement::getFloat64, value);
    if (auto tag = dynamic_cast<DcmAttributeTag*>(element))
        return tagToVariant(*tag, value);
    if (auto bytes = dynamic_cast<DcmOtherByteOtherWord*>(element))
        return bytesToVariant(*bytes, value);
    logDebug(LogModuleTag::DicomCore) << "Unknown tag type";
    return false;
}

namespace {

// Where the element's text lies once the NUL bytes that pad it are left out; false when the
// element holds no text or an empty one.
bool paddedTextBounds(DcmObject* element, const char*& first, const char*& last)
{
    auto text = dynamic_cast<DcmByteString*>(element);
    char* raw = nullptr;
    Uint32 length = 0;
    if (!text || text->getString(raw, length).bad() || !raw || length == 0)
        return false;
    first = raw;
    last = endBeforeNulPadding(first, first + length);
    return true;
}

}  // namespace

DcmElement* firstValueHoldingNul(DcmItem& item)
{
    DcmStack stack;
    while (item.nextObject(stack, OFTrue).good()) {
        const char* first = nullptr;
        const char* last = nullptr;
        if (!paddedTextBounds(stack.top(), first, last))
            continue;
        // A value of NUL bytes only is no empty value either.
        if (last == first || std::find(first, last, '\0') != last)
            return dynamic_cast<DcmElement*>(stack.top());
    }
    return nullptr;
}

bool holdsNulInside(DcmElement& element)
{
    const char* first = nullptr;
    const char* last = nullptr;
    return paddedTextBounds(&element, first, last) && std::find(first, last, '\0') != last;
}

QString wholeText(DcmElement& element)
{
    const char* first = nullptr;
    const char* last = nullptr;
    if (!paddedTextBounds(&element, first, last))
        return QString();
    return QString::fromLatin1(first, int(last - first));
}

OFCondition getDatasetString(DcmDataset* dataset, const DcmTagKey& tag, QString& text, const QString& characterSet)
{
    DcmElement* element = nullptr;
    const OFCondition found = dataset->findAndGetElement(tag, element, OFFalse);
    if (found.bad())
        return found;
    char* raw = nullptr;
    const OFCondition read = element->getString(raw);
    if (read.good() && raw)
        text = characterSet.isEmpty() ? QString::fromUtf8(raw) : decodeDicomString(raw, characterSet, "");
    return read;
}

OFCondition readSequenceValues(DcmDataset* dataset, const DcmTagKey& sequenceTag, const QVector<DcmTagKey>& tags,
                               QVector<TagValue>& values)
{
    DcmSequenceOfItems* sequence = nullptr;
    const OFCondition found = dataset->findAndGetSequence(sequenceTag, sequence, OFFalse);
    if (found.bad() || sequence->isEmpty())
        return found;
    for (const DcmTagKey& tag : tags) {
        DcmStack stack;
        if (sequence->search(tag, stack, ESM_fromHere, OFTrue).bad())
            break;
        QVariant value;
        auto element = dynamic_cast<DcmElement*>(stack.top());
        if (element && elementToVariant(element, value, QString()))
            values.append({tag, value.toString()});
    }
    return found;
}
