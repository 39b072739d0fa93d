#include "dicom/datasets/ResponseDatasetParts.h"

#include "dicom/datasets/DicomStringCodec.h"

#include "dcmtk/dcmdata/dcdeftag.h"

namespace ResponseDatasetParts {

void putTexts(DcmItem& item, std::initializer_list<TextValue> values)
{
    for (const TextValue& text : values)
        item.putAndInsertString(text.tag, encodeDicomString(text.value, utf8).constData());
}

void putGivenTexts(DcmItem& item, std::initializer_list<TextValue> values)
{
    for (const TextValue& text : values) {
        if (!text.value.isEmpty())
            putTexts(item, {text});
    }
}

DcmItem* newItem(DcmItem& parent, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    return parent.findOrCreateSequenceItem(sequence, item, -2).good() ? item : nullptr;
}

void putCode(DcmItem& parent, const DcmTagKey& sequence, const Code& code, CodeMembers members)
{
    DcmItem* item = newItem(parent, sequence);
    if (!item)
        return;
    const auto put = members == CodeMembers::Given ? putGivenTexts : putTexts;
    put(*item,
        {{DCM_CodeMeaning, code.meaning},
         {DCM_CodeValue, code.value},
         {DCM_CodingSchemeDesignator, code.designator},
         {DCM_CodingSchemeVersion, code.version}});
}

}  // namespace ResponseDatasetParts
