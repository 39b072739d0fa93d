#include "dicom/datasets/OversizedValues.h"

#include "dcmtk/dcmdata/dcbytstr.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcswap.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr Uint32 longestShortLength = 0xFFFF;

enum class Texts { AnyLength, OverLimit };

OFCondition putText(DcmElement& element, const Uint8* bytes, Uint32 length)
{
    auto string = dynamic_cast<DcmByteString*>(&element);
    if (!string)
        return EC_IllegalCall;
    const char* value = bytes ? reinterpret_cast<const char*>(bytes) : "";
    return string->putString(value, length);
}

// The little endian values of the bytes, in this machine's order, `perValue` numbers of them to a
// value of the element.
template <typename Value>
OFCondition putValues(DcmElement& element, const Uint8* bytes, Uint32 length,
                      OFCondition (DcmElement::*put)(const Value*, const unsigned long), unsigned perValue = 1)
{
    std::vector<Value> values(length / sizeof(Value));
    std::memcpy(values.data(), bytes, length);
    swapIfNecessary(gLocalByteOrder, EBO_LittleEndian, values.data(), length, sizeof(Value));
    return (element.*put)(values.data(), values.size() / perValue);
}

OFCondition putBinary(DcmElement& element, const Uint8* bytes, Uint32 length)
{
    switch (element.ident()) {
    case EVR_FD:
        return putValues<Float64>(element, bytes, length, &DcmElement::putFloat64Array);
    case EVR_FL:
        return putValues<Float32>(element, bytes, length, &DcmElement::putFloat32Array);
    case EVR_UL:
        return putValues<Uint32>(element, bytes, length, &DcmElement::putUint32Array);
    case EVR_SL:
        return putValues<Sint32>(element, bytes, length, &DcmElement::putSint32Array);
    case EVR_US:
        return putValues<Uint16>(element, bytes, length, &DcmElement::putUint16Array);
    case EVR_AT:
        // The toolkit's AT takes its group and element numbers counted by tag.
        return putValues<Uint16>(element, bytes, length, &DcmElement::putUint16Array, 2);
    case EVR_SS:
        return putValues<Sint16>(element, bytes, length, &DcmElement::putSint16Array);
    default:
        return EC_IllegalCall;
    }
}

// Whether a UN value of the length may be one of the VR: a text as the rule says, a binary value
// of a 16-bit length VR only when that length can't hold it (shorter ones were sent as UN) and as a
// whole number of values.
bool restorable(const DcmVR& vr, Uint32 length, Texts texts)
{
    const bool overLimit = vr.isStandard() && !vr.usesExtendedLengthEncoding() && length > longestShortLength;
    if (vr.isaString())
        return texts == Texts::AnyLength || overLimit;
    return overLimit && vr.getValueWidth() > 0 && length % vr.getValueWidth() == 0;
}

// The element in the VR its tag is known by; null when it is no UN element that can be restored.
std::unique_ptr<DcmElement> inKnownVr(DcmElement& element, Texts texts)
{
    if (element.ident() != EVR_UN)
        return nullptr;
    const DcmTag& tag = element.getTag();
    const DcmTag known(tag.getXTag(), tag.getPrivateCreator());
    const DcmVR vr(known.getEVR());
    const Uint32 length = element.getLength();
    if (!restorable(vr, length, texts))
        return nullptr;
    DcmElement* created = nullptr;
    if (DcmItem::newDicomElement(created, known.getXTag(), tag.getPrivateCreator()).bad() || !created)
        return nullptr;
    std::unique_ptr<DcmElement> restored(created);
    Uint8* bytes = nullptr;
    if (element.getUint8Array(bytes).bad())
        return nullptr;
    const OFCondition put = vr.isaString() ? putText(*restored, bytes, length) : putBinary(*restored, bytes, length);
    return put.good() ? std::move(restored) : nullptr;
}

void restoreItem(DcmItem& item, Texts texts)
{
    // Each element and item reached from the one before: getElement(i) and getItem(i) count from
    // the first, which costs the square of a long sequence's items.
    for (DcmObject* object = item.nextInContainer(nullptr); object; object = item.nextInContainer(object)) {
        if (auto sequence = dynamic_cast<DcmSequenceOfItems*>(object)) {
            for (DcmObject* inner = sequence->nextInContainer(nullptr); inner; inner = sequence->nextInContainer(inner))
                restoreItem(static_cast<DcmItem&>(*inner), texts);
            continue;
        }
        std::unique_ptr<DcmElement> restored = inKnownVr(static_cast<DcmElement&>(*object), texts);
        // The restored element takes the place, and the list position, of the one it replaces.
        if (restored && item.insert(restored.get(), OFTrue).good())
            object = restored.release();
    }
}

}  // namespace

void OversizedValues::restore(DcmItem& item)
{
    restoreItem(item, Texts::AnyLength);
}

void OversizedValues::restoreOverLimit(DcmItem& item)
{
    restoreItem(item, Texts::OverLimit);
}
