#include "dicom/io/DcmParserRules.h"

#include "dcmtk/dcmdata/dcdicent.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dchashdi.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcobject.h"
#include "dcmtk/dcmdata/dcpcache.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcsequen.h"

#include <memory>
#include <vector>

namespace {

// The parser's own helpers are protected members of its item class.
class ParserAccess : public DcmItem {
public:
    using DcmItem::checkTransferSyntax;
    using DcmItem::newDicomElement;
};

bool parserVrIsUnknown(DcmEVR vr)
{
    return vr == EVR_UN || vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B;
}

// The element the parser makes, as its reader makes it (the private creator cache is asked only to
// revert a UN of defined length, which this server leaves off).
std::unique_ptr<DcmElement> parserElement(const DcmTag& tag, uint32_t length, bool& readAsUn)
{
    DcmTag formed(tag);
    DcmElement* made = nullptr;
    OFBool asUn = OFFalse;
    const OFCondition status = ParserAccess::newDicomElement(made, formed, length, nullptr, asUn);
    std::unique_ptr<DcmElement> element(made);
    readAsUn = asUn;
    if (status.bad())
        element.reset();
    return element;
}

// By group and the element's high byte, where some entry of the dictionary without a private
// creator may name an element (its ranges taken whole, whatever their parity).
std::vector<bool> namedBlocks()
{
    std::vector<bool> named(0x10000 * 0x100, false);
    const auto mark = [&named](const DcmDictEntry& entry) {
        if (entry.getPrivateCreator())
            return;
        for (uint32_t group = entry.getGroup(); group <= entry.getUpperGroup(); ++group) {
            for (uint32_t high = entry.getElement() >> 8; high <= uint32_t(entry.getUpperElement() >> 8); ++high)
                named[(group << 8) | high] = true;
        }
    };
    DcmDataDictionary& dictionary = dcmDataDict.wrlock();
    for (auto entry = dictionary.normalBegin(); entry != dictionary.normalEnd(); ++entry)
        mark(**entry);
    for (auto entry = dictionary.repeatingBegin(); entry != dictionary.repeatingEnd(); ++entry)
        mark(**entry);
    dcmDataDict.wrunlock();
    return named;
}

}  // namespace

DcmParserRules::Form DcmParserRules::elementForm(const DcmTag& tag, uint32_t length)
{
    bool readAsUn = false;
    const std::unique_ptr<DcmElement> element = parserElement(tag, length, readAsUn);
    if (!element)
        return Form::Refused;
    const bool undefinedLength = length == DCM_UndefinedLength;
    if (dynamic_cast<DcmPixelData*>(element.get()))
        return undefinedLength ? Form::PixelSequence : Form::Value;
    if (dynamic_cast<DcmSequenceOfItems*>(element.get())) {
        // An unknown value of undefined length is read as a sequence of implicit VR little endian
        // items (CP-246), as is a UN reverted to its dictionary's VR.
        const bool implicitItems
            = readAsUn || (parserVrIsUnknown(tag.getEVR()) && undefinedLength && dcmEnableCP246Support.get());
        return implicitItems ? Form::ImplicitSequence : Form::Sequence;
    }
    // A value of undefined length would be 4 GiB long: the parser fails on it.
    return undefinedLength ? Form::Refused : Form::Value;
}

E_TransferSyntax DcmParserRules::detectedSyntax(const unsigned char* bytes, size_t length)
{
    DcmInputBufferStream stream;
    stream.setBuffer(bytes, offile_off_t(length));
    stream.setEos();
    ParserAccess probe;
    return probe.checkTransferSyntax(stream);
}

std::optional<std::string> DcmParserRules::privateCreator(const DcmTag& tag, const unsigned char* value, size_t length,
                                                          E_TransferSyntax syntax)
{
    bool readAsUn = false;
    const std::unique_ptr<DcmElement> element = parserElement(tag, uint32_t(length), readAsUn);
    if (!element || !element->isLeaf())
        return std::nullopt;
    DcmInputBufferStream stream;
    stream.setBuffer(value, offile_off_t(length));
    stream.setEos();
    element->transferInit();
    const OFCondition read
        = element->read(stream, readAsUn ? EXS_LittleEndianImplicit : syntax, EGL_noChange, DCM_UndefinedLength);
    element->transferEnd();
    if (read.bad())
        return std::nullopt;
    DcmPrivateTagCache creators;
    creators.updateCache(element.get());
    const char* creator = creators.findPrivateCreator(DcmTagKey(tag.getGroup(), uint16_t(tag.getElement() << 8)));
    if (!creator)
        return std::nullopt;
    return std::string(creator);
}

bool DcmParserRules::dictionaryMayName(uint16_t group, uint16_t element)
{
    static const std::vector<bool> named = namedBlocks();
    return element == 0 || named[(uint32_t(group) << 8) | (element >> 8)];
}
