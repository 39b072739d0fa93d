/*
 * Reads DICOM elements into Qt values and looks for text values that carry NUL bytes.
 * elementToVariant() picks a reader by the element's dynamic class, and each reader hands its
 * result back through the `value` argument. Text in this path and in the NUL checks goes through
 * paddedText(), which works on the raw bytes and their length, so that a NUL inside does not hide
 * what follows it. getDatasetString() and readSequenceValues() first locate an element in a
 * dataset; the former then reads it as a plain C string. No state is kept between calls.
 */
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

// A text element's value as read, and where it ends once the spaces and NUL bytes that pad it, in
// any order, are left out.
struct PaddedText {
    // Stays as it is for an element that is no byte string; otherwise it becomes the condition of
    // getString().
    OFCondition read = EC_IllegalCall;
    // Null when the element holds no text.
    const char* first = nullptr;
    // Past the last byte read, padding included. For the four bytes "AB", space, NUL, `end` is
    // first + 4 and `last` is first + 2.
    const char* end = nullptr;
    const char* last = nullptr;

    // Compared with `end`, not `last`: a value made of padding only does hold text here.
    bool holdsText() const { return first && end != first; }
    bool holdsNulInside() const { return std::find(first, last, '\0') != last; }
    bool isNulsOnly() const
    {
        // holdsText() comes first because all_of is true for an empty range.
        return holdsText() && std::all_of(first, end, [](char c) { return c == '\0'; });
    }
    // The text the index keeps: without its padding, cut at a NUL inside.
    QByteArray indexed() const { return QByteArray(first, int(std::find(first, last, '\0') - first)); }
};

// The pointers lead into the element's own buffer, so the result must be used before the element
// is changed or destroyed.
PaddedText paddedText(DcmObject* element)
{
    PaddedText text;
    auto byteString = dynamic_cast<DcmByteString*>(element);
    if (!byteString)
        return text;
    char* raw = nullptr;
    Uint32 length = 0;
    // The overload with a length is needed: without it the value would seem to end at its first
    // NUL.
    text.read = byteString->getString(raw, length);
    if (text.read.bad() || !raw)
        return text;
    text.first = raw;
    text.end = raw + length;
    text.last = text.end;
    // Both kinds are stripped in one loop, so "1.2", NUL, space, NUL shrinks to "1.2". Padding
    // only leaves `last` equal to `first`.
    while (text.last != text.first && (*(text.last - 1) == '\0' || *(text.last - 1) == ' '))
        --text.last;
    return text;
}

// The result is true on each path, even after a failed read: it says that the type is handled, not
// that `value` was set.
bool textToVariant(DcmByteString& element, QVariant& value, const QString& characterSet)
{
    const PaddedText text = paddedText(&element);
    if (element.getVM() >= 2) {
        // Several values are decoded as one text, never per value or per name component.
        value = text.first ? QVariant(decodeDicomString(text.indexed().constData(), characterSet, "")) : QVariant();
        return true;
    }
    // A single value that cannot be read leaves the caller's `value` as it was, whereas an element
    // without text sets a null QVariant.
    if (text.read.bad())
        return true;
    if (!text.first) {
        value = QVariant();
        return true;
    }
    const char* delimiters = element.getVR() == EVR_PN ? "=^" : "";
    // The temporary from indexed() lives until the end of the full expression, which keeps
    // constData() valid during the call.
    value = decodeDicomString(text.indexed().constData(), characterSet, delimiters);
    return true;
}

// Reads numbers of one VR with its DcmElement getter; Value is the type the map carries.
template <typename Dcm, typename Value>
bool numbersToVariant(DcmElement& element, OFCondition (DcmElement::*get)(Dcm&, const unsigned long), QVariant& value)
{
    // Counts of 0 and 1 share the single read below; from 2 on the result is a list.
    const unsigned long count = element.getVM();
    if (count >= 2) {
        QVariantList numbers;
        numbers.reserve(int(count));
        for (unsigned long position = 0; position < count; ++position) {
            Dcm number{};
            // A position that cannot be read becomes 0 instead of being left out, so that list
            // indexes stay equal to value positions.
            if ((element.*get)(number, position).bad())
                number = Dcm{};
            // The conversion to Value fixes the type inside the QVariant: a Uint16 of 65535
            // arrives as the int 65535.
            numbers.append(QVariant::fromValue(Value(number)));
        }
        value = numbers;
        return true;
    }
    // When the getter fails, `value` keeps what the caller put there, and the result is still
    // true.
    Dcm number{};
    if ((element.*get)(number, 0).good())
        value = QVariant::fromValue(Value(number));
    return true;
}

bool tagToVariant(DcmAttributeTag& element, QVariant& value)
{
    DcmTagKey tag;
    // Only the first tag of the element is read. (0028,0010) gives 0x00280000 + 0x0010 =
    // 0x00280010. The cast stands before the shift because a group from 0x8000 on would overflow a
    // signed int.
    if (element.getTagVal(tag, 0).good())
        value = (uint(tag.getGroup()) << 16) + tag.getElement();
    return true;
}

bool bytesToVariant(DcmOtherByteOtherWord& element, QVariant& value)
{
    // Checked before any byte is asked for, so that a value left in the file is not pulled into
    // memory here.
    if (!element.valueLoaded() || element.getTag() == DCM_PixelData)
        return false;
    const Uint32 length = element.getLength();
    QByteArray bytes(int(length), Qt::Uninitialized);
    // A length of 0 skips the getter and gives an empty array. If the getter fails, the
    // uninitialized bytes are dropped and `value` stays untouched.
    if (length == 0 || element.getPartialValue(bytes.data(), 0, length).good())
        value = bytes;
    return true;
}

}  // namespace

bool elementToVariant(DcmElement* element, QVariant& value, const QString& characterSet)
{
    // DCMTK's classes for IS and DS are byte strings too, so those numbers arrive as text. A null
    // element fails each cast and ends in the false at the bottom.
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

DcmElement* firstValueHoldingNul(DcmItem& item)
{
    DcmStack stack;
    // OFTrue makes the walk enter sequences. The stack carries the position from one step to the
    // next, so it must outlive the loop; sequences and items on top of it hold no text for
    // paddedText().
    while (item.nextObject(stack, OFTrue).good()) {
        const PaddedText text = paddedText(stack.top());
        // A value of NUL bytes only is no empty value either.
        if (text.holdsText() && (text.holdsNulInside() || text.isNulsOnly()))
            return dynamic_cast<DcmElement*>(stack.top());
    }
    return nullptr;
}

bool holdsNulInside(DcmElement& element)
{
    const PaddedText text = paddedText(&element);
    // For a value of NULs only the search range is empty and the answer is false, unlike in
    // firstValueHoldingNul().
    return text.holdsText() && text.holdsNulInside();
}

QString wholeText(DcmElement& element)
{
    const PaddedText text = paddedText(&element);
    if (!text.holdsText())
        return QString();
    // Latin-1 maps each byte to one character, so "1.2", NUL, "3", space gives five characters
    // with the NUL as the fourth.
    return QString::fromLatin1(text.first, int(text.last - text.first));
}

OFCondition getDatasetString(DcmDataset* dataset, const DcmTagKey& tag, QString& text, const QString& characterSet)
{
    DcmElement* element = nullptr;
    const OFCondition found = dataset->findAndGetElement(tag, element, OFFalse);
    if (found.bad())
        return found;
    char* raw = nullptr;
    const OFCondition read = element->getString(raw);
    // With no character set the bytes are read as UTF-8 here, while elementToVariant() leaves that
    // case to decodeDicomString().
    if (read.good() && raw)
        text = characterSet.isEmpty() ? QString::fromUtf8(raw) : decodeDicomString(raw, characterSet, "");
    return read;
}

OFCondition readSequenceValues(DcmDataset* dataset, const DcmTagKey& sequenceTag, const QVector<DcmTagKey>& tags,
                               QVector<TagValue>& values)
{
    DcmSequenceOfItems* sequence = nullptr;
    const OFCondition found = dataset->findAndGetSequence(sequenceTag, sequence, OFFalse);
    // An empty sequence returns the good condition with nothing appended.
    if (found.bad() || sequence->isEmpty())
        return found;
    for (const DcmTagKey& tag : tags) {
        DcmStack stack;
        // Each search starts again from the sequence with a fresh stack, so `tags` may be in any
        // order.
        if (sequence->search(tag, stack, ESM_fromHere, OFTrue).bad())
            break;
        QVariant value;
        auto element = dynamic_cast<DcmElement*>(stack.top());
        // An element that elementToVariant() does not handle is skipped without ending the loop.
        // Several numbers form a list, whose toString() is empty.
        if (element && elementToVariant(element, value, QString()))
            values.append({tag, value.toString()});
    }
    // Tells only whether the sequence was found; a missing tag shows in the entries absent from
    // `values`.
    return found;
}
