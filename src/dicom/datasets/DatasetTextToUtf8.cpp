#include "dicom/datasets/DatasetTextToUtf8.h"

#include "dicom/datasets/DicomStringCodec.h"

#include "dcmtk/dcmdata/dcbytstr.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"

#include <QByteArray>
#include <QString>

namespace {

using Controls = DatasetTextToUtf8::Controls;

const char* const datasetTextUtf8CharacterSet = DatasetTextToUtf8::utf8CharacterSet;
constexpr unsigned char datasetTextEscape = 0x1b;

bool isXmlForbidden(uint character)
{
    return (character < 0x20 && character != '\t' && character != '\n' && character != '\r') || character == 0xfffe
        || character == 0xffff;
}

// Bytes beyond ASCII, an ISO 2022 escape sequence, or (when they are replaced) control characters.
bool needsRewrite(const char* bytes, Uint32 length, Controls controls)
{
    for (Uint32 i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80 || byte == datasetTextEscape || (controls == Controls::Replace && isXmlForbidden(byte)))
            return true;
    }
    return false;
}

QString decoded(const DcmByteString& element, const QByteArray& value, const QString& characterSet)
{
    if (characterSet == QLatin1String(datasetTextUtf8CharacterSet))
        return QString::fromUtf8(value.constData(), value.size());
    // Each value, and each name component group and component, may return to the initial set.
    const char* delimiters = element.getVR() == EVR_PN ? "\\=^" : "\\";
    return decodeDicomString(value.constData(), characterSet, delimiters);
}

// True when the value was rewritten.
bool convertValue(DcmByteString& element, const QString& characterSet, Controls controls)
{
    char* bytes = nullptr;
    Uint32 length = 0;
    if (element.getString(bytes, length).bad() || !bytes || !needsRewrite(bytes, length, controls))
        return false;
    QString text = decoded(element, QByteArray(bytes, int(length)), characterSet);
    if (controls == Controls::Replace) {
        for (QChar& character : text) {
            if (isXmlForbidden(character.unicode()))
                character = QChar::ReplacementCharacter;
        }
    }
    const QByteArray utf8 = text.toUtf8();
    return element.putString(utf8.constData(), Uint32(utf8.size())).good();
}

QString characterSetOf(DcmItem& item)
{
    OFString value;
    item.findAndGetOFStringArray(DCM_SpecificCharacterSet, value);
    return QString::fromLatin1(value.c_str()).trimmed();
}

// True when a value was rewritten in the item or below it.
bool convertItem(DcmItem& item, const QString& inherited, Controls controls)
{
    const bool ownSet = item.tagExists(DCM_SpecificCharacterSet);
    const QString characterSet = ownSet ? characterSetOf(item) : inherited;
    bool rewritten = false;
    // Each element and item reached from the one before: getElement(i) and getItem(i) count from
    // the first, which costs the square of a long sequence's items (per-frame groups of a long
    // multi-frame object).
    for (DcmObject* element = item.nextInContainer(nullptr); element; element = item.nextInContainer(element)) {
        if (element->ident() == EVR_SQ) {
            auto& sequence = static_cast<DcmSequenceOfItems&>(*element);
            for (DcmObject* child = sequence.nextInContainer(nullptr); child; child = sequence.nextInContainer(child))
                rewritten |= convertItem(static_cast<DcmItem&>(*child), characterSet, controls);
        } else if (auto* text = dynamic_cast<DcmByteString*>(element)) {
            rewritten |= convertValue(*text, characterSet, controls);
        }
    }
    if (ownSet && characterSet != QLatin1String(datasetTextUtf8CharacterSet))
        item.putAndInsertString(DCM_SpecificCharacterSet, datasetTextUtf8CharacterSet);
    return rewritten;
}

}  // namespace

void DatasetTextToUtf8::convert(DcmItem& dataset, Controls controls)
{
    if (convertItem(dataset, QString(), controls) && !dataset.tagExists(DCM_SpecificCharacterSet))
        dataset.putAndInsertString(DCM_SpecificCharacterSet, datasetTextUtf8CharacterSet);
}

bool DatasetTextToUtf8::declaresOtherSet(DcmItem& item)
{
    const QString characterSet = characterSetOf(item);
    return !characterSet.isEmpty() && characterSet != QLatin1String(datasetTextUtf8CharacterSet);
}
