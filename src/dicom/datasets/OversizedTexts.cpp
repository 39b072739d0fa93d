#include "dicom/datasets/OversizedTexts.h"

#include "dcmtk/dcmdata/dcbytstr.h"
#include "dcmtk/dcmdata/dcsequen.h"

#include <memory>

namespace {

// The element as the text of its dictionary VR; null when it is no UN element of a text attribute.
std::unique_ptr<DcmElement> asText(DcmElement& element)
{
    if (element.ident() != EVR_UN)
        return nullptr;
    const DcmTag known(element.getTag().getXTag());
    if (!DcmVR(known.getEVR()).isaString())
        return nullptr;
    DcmElement* created = nullptr;
    if (DcmItem::newDicomElement(created, known.getXTag()).bad() || !created)
        return nullptr;
    std::unique_ptr<DcmElement> text(created);
    auto string = dynamic_cast<DcmByteString*>(text.get());
    Uint8* bytes = nullptr;
    if (!string || element.getUint8Array(bytes).bad())
        return nullptr;
    const char* value = bytes ? reinterpret_cast<const char*>(bytes) : "";
    if (string->putString(value, element.getLength()).bad())
        return nullptr;
    return text;
}

}  // namespace

void OversizedTexts::restore(DcmItem& item)
{
    for (unsigned long index = 0; index < item.card(); ++index) {
        DcmElement* element = item.getElement(index);
        if (auto sequence = dynamic_cast<DcmSequenceOfItems*>(element)) {
            for (unsigned long inner = 0; inner < sequence->card(); ++inner)
                restore(*sequence->getItem(inner));
            continue;
        }
        std::unique_ptr<DcmElement> text = asText(*element);
        if (text && item.insert(text.get(), OFTrue).good())
            text.release();
    }
}
