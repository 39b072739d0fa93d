#include "dicom/io/DataSetStructure.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctag.h"
#include "dcmtk/dcmdata/dcvr.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint16_t structureItemGroup = 0xFFFE;
constexpr uint16_t structureItem = 0xE000;
constexpr uint16_t structureItemDelimiter = 0xE00D;
constexpr uint16_t structureSequenceDelimiter = 0xE0DD;
constexpr uint16_t structureCommandField = 0x0100;
constexpr uint16_t structureStatus = 0x0900;
// What the command field's and the status's values are kept under: no private creator's group and
// block reach them.
constexpr uint32_t structureCommandFieldKey = UINT32_MAX;
constexpr uint32_t structureStatusKey = UINT32_MAX - 1;
constexpr uint16_t structurePixelDataGroup = 0x7FE0;
constexpr uint16_t structurePixelData = 0x0010;
constexpr size_t structureInflateChunk = 16384;
constexpr size_t structureCreatorBytes = 64;

// DCMTK's reading of an explicit VR's two bytes, for every pair: the VR it takes and whether its
// length field has 4 bytes (an unknown pair of upper-case letters has, any other unknown pair not).
struct StructureVr {
    int vr = EVR_UNKNOWN;
    bool longLength = false;
};

const std::array<StructureVr, 65536>& structureVrTable()
{
    static const auto table = [] {
        auto* entries = new std::array<StructureVr, 65536>();
        for (size_t pair = 0; pair < entries->size(); ++pair) {
            const char name[3] = {char(pair >> 8), char(pair & 0xFF), '\0'};
            const DcmVR vr(name);
            (*entries)[pair] = {int(vr.getEVR()), bool(vr.usesExtendedLengthEncoding())};
        }
        return entries;
    }();
    return *table;
}

bool structureIsPrivateCreator(uint16_t group, uint16_t element)
{
    return (group & 1) && element >= 0x0010 && element <= 0x00FF;
}

bool structureIsPrivateElement(uint16_t group, uint16_t element)
{
    return (group & 1) && element >= 0x1000;
}

uint32_t structureCreatorKey(uint16_t group, uint16_t block)
{
    return (uint32_t(group) << 8) | block;
}

// The value representations DCMTK gives a value class of their own: with undefined length, such an
// element announces a value of 4 GiB. Any other unknown one is read as a sequence.
bool structureHasValueClass(int vr)
{
    switch (DcmEVR(vr)) {
    case EVR_AE:
    case EVR_AS:
    case EVR_CS:
    case EVR_DA:
    case EVR_DS:
    case EVR_DT:
    case EVR_IS:
    case EVR_TM:
    case EVR_UI:
    case EVR_LO:
    case EVR_LT:
    case EVR_PN:
    case EVR_SH:
    case EVR_ST:
    case EVR_UC:
    case EVR_UR:
    case EVR_UT:
    case EVR_AT:
    case EVR_SS:
    case EVR_xs:
    case EVR_US:
    case EVR_SL:
    case EVR_up:
    case EVR_UL:
    case EVR_FL:
    case EVR_FD:
    case EVR_OF:
    case EVR_OD:
    case EVR_OL:
    case EVR_OV:
    case EVR_SV:
    case EVR_UV:
    case EVR_lt:
        return true;
    default:
        return false;
    }
}

bool structureIsOtherBytes(int vr)
{
    return vr == EVR_OB || vr == EVR_OW || vr == EVR_ox;
}

bool structureIsOverlayData(uint16_t group, uint16_t element)
{
    return (group & 0xFFE1) == 0x6000 && element == 0x3000;
}

}  // namespace

DataSetStructure::DataSetStructure(Encoding encoding) : DataSetStructure(encoding, Options{})
{
}

DataSetStructure::DataSetStructure(Encoding encoding, const Options& options) : m_encoding(encoding), m_options(options)
{
    m_levels.push_back(
        {Kind::Elements, UINT64_MAX, encoding == Encoding::ImplicitLittle, encoding == Encoding::ExplicitBig});
    if (encoding != Encoding::DeflatedExplicitLittle)
        return;
    m_inflater = std::make_unique<z_stream>();
    std::memset(m_inflater.get(), 0, sizeof(z_stream));
    // A deflated data set is a raw deflate stream, without zlib's header.
    if (inflateInit2(m_inflater.get(), -MAX_WBITS) != Z_OK)
        m_inflater.reset();
}

DataSetStructure::~DataSetStructure()
{
    if (m_inflater)
        inflateEnd(m_inflater.get());
}

DataSetStructure::Encoding DataSetStructure::encodingOf(const std::string& transferSyntaxUid)
{
    if (transferSyntaxUid == "1.2.840.10008.1.2")
        return Encoding::ImplicitLittle;
    if (transferSyntaxUid == "1.2.840.10008.1.2.2")
        return Encoding::ExplicitBig;
    if (transferSyntaxUid == "1.2.840.10008.1.2.1.99")
        return Encoding::DeflatedExplicitLittle;
    return Encoding::ExplicitLittle;
}

bool DataSetStructure::hasLongLength(char first, char second)
{
    return structureVrTable()[(size_t(uint8_t(first)) << 8) | uint8_t(second)].longLength;
}

std::string DataSetStructure::faultText(Fault fault)
{
    switch (fault) {
    case Fault::TooDeep:
        return "sequences nested deeper than " + std::to_string(maxDepth) + " levels";
    case Fault::OutOfOrder:
        return "elements too far out of order to parse fast";
    case Fault::RepeatedElement:
        return "an element named twice in its command set";
    case Fault::Undecodable:
        return "a deflated data set that does not inflate";
    case Fault::None:
        break;
    }
    return std::string();
}

bool DataSetStructure::feed(const unsigned char* bytes, size_t length)
{
    if (m_fault != Fault::None)
        return false;
    if (m_encoding != Encoding::DeflatedExplicitLittle)
        follow(bytes, length);
    else if (!inflate(bytes, length))
        m_fault = Fault::Undecodable;
    return m_fault == Fault::None;
}

uint64_t DataSetStructure::skippableValue() const
{
    if (m_encoding == Encoding::DeflatedExplicitLittle || m_keeping || m_headersLost)
        return 0;
    return m_valueLeft;
}

void DataSetStructure::skipValue()
{
    const uint64_t count = skippableValue();
    if (count == 0)
        return;
    m_valueLeft = 0;
    m_position += count;
    closeFinishedLevels();
}

bool DataSetStructure::inflate(const unsigned char* bytes, size_t length)
{
    if (!m_inflater)
        return false;
    unsigned char out[structureInflateChunk];
    m_inflater->next_in = const_cast<unsigned char*>(bytes);
    m_inflater->avail_in = uInt(length);
    while (m_inflater->avail_in > 0 && m_fault == Fault::None) {
        m_inflater->next_out = out;
        m_inflater->avail_out = sizeof(out);
        const int result = ::inflate(m_inflater.get(), Z_NO_FLUSH);
        follow(out, sizeof(out) - m_inflater->avail_out);
        if (result == Z_STREAM_END)
            return true;
        if (result != Z_OK)
            return false;
    }
    return true;
}

void DataSetStructure::follow(const unsigned char* bytes, size_t length)
{
    while (length > 0 && m_fault == Fault::None) {
        if (m_headersLost) {
            m_position += length;
            return;
        }
        if (m_valueLeft > 0) {
            const size_t count = size_t(std::min<uint64_t>(m_valueLeft, length));
            followValue(bytes, count);
            bytes += count;
            length -= count;
            continue;
        }
        const size_t count = std::min(m_headerNeeded - m_headerFill, length);
        std::memcpy(m_header + m_headerFill, bytes, count);
        m_headerFill += count;
        m_position += count;
        bytes += count;
        length -= count;
        if (m_headerFill == m_headerNeeded && readHeader()) {
            m_headerFill = 0;
            m_headerNeeded = shortHeader;
            if (m_valueLeft == 0)
                closeFinishedLevels();
        }
    }
}

void DataSetStructure::followValue(const unsigned char* bytes, size_t count)
{
    if (m_keeping) {
        const size_t room = structureCreatorBytes - std::min(structureCreatorBytes, m_keptValue.size());
        m_keptValue.append(reinterpret_cast<const char*>(bytes), std::min(count, room));
    }
    m_valueLeft -= count;
    m_position += count;
    if (m_valueLeft > 0)
        return;
    if (m_keeping)
        keepValue();
    closeFinishedLevels();
}

// Where the kept value goes when it is the command field or the status.
std::optional<uint16_t>* DataSetStructure::keptCommandValue()
{
    if (m_keptTag == structureCommandFieldKey)
        return &m_commandField;
    if (m_keptTag == structureStatusKey)
        return &m_status;
    return nullptr;
}

// A kept value is whole: the command field, the status, or a private creator of the level it came
// in. A command's values are little endian (implicit VR little endian).
void DataSetStructure::keepValue()
{
    m_keeping = false;
    std::optional<uint16_t>* commandValue = keptCommandValue();
    if (!commandValue) {
        m_levels.back().creators[m_keptTag] = m_keptValue;
        return;
    }
    if (m_keptValue.size() >= 2 && !*commandValue)
        *commandValue = uint16_t(uint8_t(m_keptValue[0]) | (uint8_t(m_keptValue[1]) << 8));
}

uint16_t DataSetStructure::u16(size_t at) const
{
    return m_levels.back().bigEndian ? uint16_t((m_header[at] << 8) | m_header[at + 1])
                                     : uint16_t(m_header[at] | (m_header[at + 1] << 8));
}

uint32_t DataSetStructure::u32(size_t at) const
{
    return m_levels.back().bigEndian ? (uint32_t(u16(at)) << 16) | u16(at + 2)
                                     : uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16);
}

bool DataSetStructure::readHeader()
{
    Header header;
    header.group = u16(0);
    header.element = u16(2);
    if (header.group == structureItemGroup
        && (header.element == structureItem || header.element == structureItemDelimiter
            || header.element == structureSequenceDelimiter)) {
        header.length = u32(4);
        itemOrDelimiter(header);
        return true;
    }
    if (m_levels.back().kind != Kind::Elements) {
        // DCMTK's parser stops at anything but an item in a sequence.
        lose();
        return true;
    }
    if (!readElementHeader(header))
        return false;
    element(header);
    return true;
}

bool DataSetStructure::readElementHeader(Header& header)
{
    if (m_levels.back().implicitVr) {
        header.length = u32(4);
        header.vr = elementVr(header);
        return true;
    }
    const StructureVr& vr = structureVrTable()[(size_t(m_header[4]) << 8) | m_header[5]];
    header.vr = vr.vr;
    if (vr.vr == EVR_na) {
        // DCMTK takes no element of this VR: its parser stops here.
        lose();
        header.vr = -1;
        return true;
    }
    if (!vr.longLength) {
        header.length = u16(6);
        return true;
    }
    if (m_headerNeeded < longHeader) {
        m_headerNeeded = longHeader;
        return false;
    }
    header.length = u32(8);
    return true;
}

int DataSetStructure::elementVr(const Header& header) const
{
    DcmTag tag(header.group, header.element);
    if (!structureIsPrivateElement(header.group, header.element))
        return int(tag.getEVR());
    const auto& creators = m_levels.back().creators;
    const auto creator = creators.find(structureCreatorKey(header.group, header.element >> 8));
    if (creator == creators.end())
        return int(tag.getEVR());
    tag.setPrivateCreator(creator->second.c_str());
    tag.lookupVRinDictionary();
    return int(tag.getEVR());
}

void DataSetStructure::itemOrDelimiter(const Header& header)
{
    const Kind kind = m_levels.back().kind;
    if (header.element == structureSequenceDelimiter) {
        if (kind == Kind::Elements)
            lose();
        else
            pop();
        return;
    }
    if (header.element == structureItemDelimiter) {
        if (kind == Kind::Elements && m_levels.size() > 1)
            pop();
        return;
    }
    if (kind == Kind::Elements) {
        lose();
        return;
    }
    ++m_nodes;
    if (kind == Kind::Fragments) {
        value(header);
        return;
    }
    if (header.length != 0)
        push(Kind::Elements, header.length, m_levels.back().implicitVr);
}

void DataSetStructure::element(const Header& header)
{
    if (m_headersLost)
        return;
    order((uint32_t(header.group) << 16) | header.element);
    ++m_nodes;
    if (header.length == undefinedLength) {
        undefinedLengthElement(header);
        return;
    }
    if (header.vr == EVR_SQ) {
        if (header.length != 0)
            push(Kind::Items, header.length, m_levels.back().implicitVr);
        return;
    }
    value(header);
    if (header.length == 0)
        return;
    if (m_options.command && header.group == 0 && header.element == structureCommandField)
        keep(structureCommandFieldKey);
    else if (m_options.command && header.group == 0 && header.element == structureStatus)
        keep(structureStatusKey);
    else if (m_levels.back().implicitVr && structureIsPrivateCreator(header.group, header.element)
             && header.length <= structureCreatorBytes)
        keep(structureCreatorKey(header.group, header.element & 0xFF));
}

void DataSetStructure::keep(uint32_t key)
{
    m_keeping = true;
    m_keptTag = key;
    m_keptValue.clear();
}

void DataSetStructure::undefinedLengthElement(const Header& header)
{
    const bool implicitVr = m_levels.back().implicitVr;
    if (header.vr == EVR_SQ) {
        push(Kind::Items, undefinedLength, implicitVr);
        return;
    }
    if (structureIsOtherBytes(header.vr)) {
        if (header.group == structurePixelDataGroup && header.element == structurePixelData)
            push(Kind::Fragments, undefinedLength, implicitVr);
        else if (structureIsOverlayData(header.group, header.element))
            value(header);
        else
            push(Kind::Items, undefinedLength, implicitVr);
        return;
    }
    if (structureHasValueClass(header.vr)) {
        value(header);
        return;
    }
    // An unknown value of undefined length: DCMTK reads its items in implicit VR little endian.
    push(Kind::Items, undefinedLength, true);
}

void DataSetStructure::value(const Header& header)
{
    m_farthest = std::max(m_farthest, m_position + header.length);
    m_heldValues += std::min<uint64_t>(header.length, m_options.heldValueBytes);
    m_valueLeft = header.length;
}

void DataSetStructure::order(uint32_t tag)
{
    std::vector<uint32_t>& tags = m_levels.back().tags;
    if (tags.empty() || tag > tags.back()) {
        tags.push_back(tag);
        return;
    }
    // DCMTK looks for the element's place from the end of its sorted list, past every element
    // whose tag is not below it.
    const auto place = std::lower_bound(tags.begin(), tags.end(), tag);
    m_orderSteps += uint64_t(tags.end() - place);
    if (*place == tag) {
        // DCMTK keeps the first of two elements of one tag.
        if (m_options.command)
            m_fault = Fault::RepeatedElement;
    } else {
        tags.insert(place, tag);
    }
    if (m_orderSteps > maxOrderSteps && m_fault == Fault::None)
        m_fault = Fault::OutOfOrder;
}

void DataSetStructure::push(Kind kind, uint32_t length, bool implicitVr)
{
    if (kind == Kind::Items || kind == Kind::Fragments) {
        ++m_depth;
        m_deepest = std::max(m_deepest, m_depth);
        if (m_depth > maxDepth) {
            m_fault = Fault::TooDeep;
            return;
        }
    }
    const uint64_t end = length == undefinedLength ? UINT64_MAX : m_position + length;
    // Items of a sequence encoded in implicit VR are little endian whatever the set around them.
    const bool bigEndian = !implicitVr && m_levels.back().bigEndian;
    m_levels.push_back({kind, end, implicitVr, bigEndian});
}

void DataSetStructure::pop()
{
    if (m_levels.size() <= 1)
        return;
    if (m_levels.back().kind != Kind::Elements)
        --m_depth;
    m_levels.pop_back();
}

void DataSetStructure::closeFinishedLevels()
{
    while (m_levels.size() > 1 && m_levels.back().end <= m_position)
        pop();
}

void DataSetStructure::lose()
{
    m_headersLost = true;
}
