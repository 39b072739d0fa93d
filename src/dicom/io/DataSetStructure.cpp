#include "dicom/io/DataSetStructure.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dctag.h"
#include "dcmtk/dcmdata/dcvr.h"
#include "dcmtk/dcmdata/dcxfer.h"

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
// What the command field's and the status's values are kept under.
constexpr uint32_t structureCommandFieldKey = 1;
constexpr uint32_t structureStatusKey = 2;
constexpr size_t structureInflateChunk = 16384;
// Of a private creator's value, the head kept: longer than any creator DCMTK's dictionary knows, so
// that a longer one, once its padding is stripped, matches none.
constexpr size_t structureCreatorHead = 65536;

// DCMTK's reading of an explicit VR's two bytes, for every pair: the VR it takes and whether its
// length field has 4 bytes (an unknown pair of upper-case letters has, any other unknown pair not).
struct StructureVr {
    DcmEVR vr = EVR_UNKNOWN;
    bool longLength = false;
};

const std::array<StructureVr, 65536>& structureVrTable()
{
    static const auto table = [] {
        auto* entries = new std::array<StructureVr, 65536>();
        for (size_t pair = 0; pair < entries->size(); ++pair) {
            const char name[3] = {char(pair >> 8), char(pair & 0xFF), '\0'};
            const DcmVR vr(name);
            (*entries)[pair] = {vr.getEVR(), bool(vr.usesExtendedLengthEncoding())};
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

// The tag a decision is kept under: the tag itself, or for one DCMTK's dictionary can't name without
// a creator, its kind (private or not, a creator's or not, the group's parity, past the creators'
// blocks or not) in place of its group and element, so that a set of countless such tags asks once.
uint64_t structureDecisionTag(uint16_t group, uint16_t element, bool hasCreator)
{
    if (hasCreator || DcmParserRules::dictionaryMayName(group, element))
        return (uint64_t(group) << 16) | element;
    const DcmTagKey key(group, element);
    const uint64_t kind = (key.isPrivate() ? 1 : 0) | (key.isPrivateReservation() ? 2 : 0) | ((group & 1) ? 4 : 0)
        | (element >= 0x1000 ? 8 : 0);
    return (uint64_t(1) << 32) | kind;
}

}  // namespace

DataSetStructure::DataSetStructure(Encoding encoding) : DataSetStructure(encoding, Options{})
{
}

DataSetStructure::DataSetStructure(Encoding encoding, const Options& options) : m_encoding(encoding), m_options(options)
{
    m_levels.push_back(
        {Kind::Elements, UINT64_MAX, encoding == Encoding::ImplicitLittle, encoding == Encoding::ExplicitBig});
    if (encoding == Encoding::Unsupported)
        m_fault = Fault::Unreadable;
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
    return encodingOf(DcmXfer(transferSyntaxUid.c_str()).getXfer());
}

DataSetStructure::Encoding DataSetStructure::encodingOf(E_TransferSyntax syntax)
{
    const DcmXfer xfer(syntax);
    if (syntax == EXS_Unknown || xfer.getStreamCompression() == ESC_unsupported)
        return Encoding::Unsupported;
    if (xfer.getStreamCompression() != ESC_none)
        return xfer.isExplicitVR() && xfer.isLittleEndian() ? Encoding::DeflatedExplicitLittle : Encoding::Unsupported;
    if (xfer.isImplicitVR())
        return xfer.isLittleEndian() ? Encoding::ImplicitLittle : Encoding::Unsupported;
    return xfer.isBigEndian() ? Encoding::ExplicitBig : Encoding::ExplicitLittle;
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
    case Fault::SlowLookups:
        return "elements too costly to look up";
    case Fault::Unreadable:
        return "an element that does not parse as encoded";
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

bool DataSetStructure::finish()
{
    const bool cut = m_encoding == Encoding::DeflatedExplicitLittle && (!m_inflated || m_headerFill > 0);
    if (cut && m_fault == Fault::None)
        m_fault = Fault::Undecodable;
    return m_fault == Fault::None;
}

uint64_t DataSetStructure::skippableValue() const
{
    if (m_encoding == Encoding::DeflatedExplicitLittle || m_keeping)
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
    // A chunk the output filled may have more behind it once every input byte was taken.
    bool pending = true;
    while ((m_inflater->avail_in > 0 || pending) && m_fault == Fault::None) {
        m_inflater->next_out = out;
        m_inflater->avail_out = sizeof(out);
        const int result = ::inflate(m_inflater.get(), Z_NO_FLUSH);
        follow(out, sizeof(out) - m_inflater->avail_out);
        if (result == Z_STREAM_END) {
            m_inflated = true;
            return true;
        }
        // No progress: the stream needs more bytes than came.
        if (result == Z_BUF_ERROR)
            return true;
        if (result != Z_OK)
            return false;
        pending = m_inflater->avail_out == 0;
    }
    return true;
}

void DataSetStructure::follow(const unsigned char* bytes, size_t length)
{
    while (length > 0 && m_fault == Fault::None) {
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
    if (m_keeping)
        keepBytes(bytes, count);
    m_valueLeft -= count;
    m_position += count;
    if (m_valueLeft > 0)
        return;
    if (m_keeping)
        keptValueDone();
    closeFinishedLevels();
}

void DataSetStructure::keepBytes(const unsigned char* bytes, size_t count)
{
    const char* text = reinterpret_cast<const char*>(bytes);
    if (!m_keptCreator) {
        // The command field and the status take two bytes.
        const size_t room = sizeof(uint16_t) - std::min(sizeof(uint16_t), m_keptValue.size());
        m_keptValue.append(text, std::min(count, room));
        return;
    }
    KeptCreator& creator = *m_keptCreator;
    const size_t room = structureCreatorHead - std::min(structureCreatorHead, creator.head.size());
    const size_t head = std::min(count, room);
    creator.head.append(text, head);
    for (size_t at = head; at < count && creator.tailUniform; ++at)
        creator.tailUniform = text[at] == creator.head.back();
}

// Where the kept value goes when it is the command field or the status.
std::optional<uint16_t>* DataSetStructure::keptCommandValue()
{
    if (m_keptKey == structureCommandFieldKey)
        return &m_commandField;
    if (m_keptKey == structureStatusKey)
        return &m_status;
    return nullptr;
}

// A kept value is whole: a private creator of the level it came in, the command field or the
// status. A command's values are little endian (implicit VR little endian).
void DataSetStructure::keptValueDone()
{
    m_keeping = false;
    if (m_keptCreator) {
        creatorDone();
        return;
    }
    std::optional<uint16_t>* commandValue = keptCommandValue();
    if (commandValue && m_keptValue.size() >= 2 && !*commandValue)
        *commandValue = uint16_t(uint8_t(m_keptValue[0]) | (uint8_t(m_keptValue[1]) << 8));
}

// DCMTK reads the creator's value and keeps it, padding stripped, as the creator of its block. Of
// a value longer than the head kept, DCMTK is shown the head and two bytes of the rest: a rest of
// padding is stripped with the head's, any other keeps the creator longer than any DCMTK knows.
void DataSetStructure::creatorDone()
{
    KeptCreator creator = std::move(*m_keptCreator);
    m_keptCreator.reset();
    std::string value = std::move(creator.head);
    const bool cut = creator.length > value.size();
    if (cut) {
        const char rest = creator.tailUniform && (value.back() == ' ' || value.back() == '\0') ? value.back() : 'X';
        value.append(2, rest);
    }
    const std::optional<std::string> text = DcmParserRules::privateCreator(
        creator.tag, reinterpret_cast<const unsigned char*>(value.data()), value.size(), levelSyntax());
    if (!text)
        return;
    Level& level = m_levels.back();
    const uint32_t key = structureCreatorKey(creator.tag.getGroup(), creator.tag.getElement() & 0xFF);
    const uint64_t copyBytes = (cut && text->size() >= structureCreatorHead ? creator.length : text->size()) + 1;
    level.creators.emplace(key, Creator{*text, level.creatorEntries, copyBytes});
    // Its entry holds a copy of its text.
    ++level.creatorEntries;
    m_heldValues += copyBytes;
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

E_TransferSyntax DataSetStructure::levelSyntax() const
{
    const Level& level = m_levels.back();
    if (level.implicitVr)
        return EXS_LittleEndianImplicit;
    return level.bigEndian ? EXS_BigEndianExplicit : EXS_LittleEndianExplicit;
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
    // DCMTK's parser stops at anything but an item in a sequence.
    if (m_levels.back().kind != Kind::Elements) {
        refuse();
        return true;
    }
    if (!readElementHeader(header))
        return false;
    if (m_fault == Fault::None)
        element(header);
    return true;
}

bool DataSetStructure::readElementHeader(Header& header)
{
    if (m_levels.back().implicitVr) {
        header.length = u32(4);
        return true;
    }
    // Only the items and delimiters, read above, have no VR on the wire (DCMTK's dictionary gives
    // no other tag the VR "na").
    const StructureVr& vr = structureVrTable()[(size_t(m_header[4]) << 8) | m_header[5]];
    header.vr = vr.vr;
    // DCMTK takes pixel data's "OX", a VR no encoder should write, for OW.
    if (vr.vr == EVR_UNKNOWN && header.group == DCM_PixelData.getGroup() && header.element == DCM_PixelData.getElement()
        && m_header[4] == 'O' && m_header[5] == 'X')
        header.vr = EVR_OW;
    // An element of the internal VR "na" is one the parser stops at.
    if (vr.vr == EVR_na) {
        refuse();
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

void DataSetStructure::itemOrDelimiter(const Header& header)
{
    const Kind kind = m_levels.back().kind;
    if (header.element == structureSequenceDelimiter) {
        if (kind == Kind::Elements)
            refuse();
        else
            pop();
        return;
    }
    if (header.element == structureItemDelimiter) {
        // At the set's own level it ends the set: DCMTK reads no further.
        if (kind == Kind::Elements && m_levels.size() > 1)
            pop();
        else if (kind != Kind::Elements)
            refuse();
        return;
    }
    if (kind == Kind::Elements) {
        refuse();
        return;
    }
    ++m_nodes;
    if (kind == Kind::Fragments) {
        if (header.length == undefinedLength)
            refuse();
        else
            value(header);
        return;
    }
    if (header.length != 0)
        push(Kind::Elements, header.length, m_levels.back().implicitVr);
}

// The tag as DCMTK's reader forms it: the VR from the wire (explicit VR) or from its dictionary,
// the private creator it found for the block (whose VR the private dictionary gives, in implicit
// VR).
DcmTag DataSetStructure::parserTag(const Header& header, const Creator* creator) const
{
    DcmTag tag(header.group, header.element);
    const bool implicitVr = m_levels.back().implicitVr;
    if (!implicitVr)
        tag.setVR(DcmVR(header.vr));
    if (!creator)
        return tag;
    tag.setPrivateCreator(creator->text.c_str());
    if (implicitVr)
        tag.lookupVRinDictionary();
    return tag;
}

size_t DataSetStructure::DecisionKeyHash::operator()(const DecisionKey& key) const
{
    return std::hash<uint64_t>()(key.bits) ^ std::hash<std::string>()(key.creator);
}

DataSetStructure::DecisionKey DataSetStructure::decisionKey(const Header& header, const Creator* creator) const
{
    const bool implicitVr = m_levels.back().implicitVr;
    const uint64_t tag = structureDecisionTag(header.group, header.element, creator != nullptr);
    // The wire's VR takes 7 bits (DCMTK's VRs number some 50).
    const uint64_t bits = (tag << 10) | (uint64_t(header.vr & 0x7F) << 3) | (implicitVr ? 4 : 0) | (creator ? 2 : 0)
        | (header.length == undefinedLength ? 1 : 0);
    return {bits, creator ? creator->text : std::string()};
}

// What DCMTK makes of the element depends on the key's parts alone: asked once of each key, for the
// first thousands of keys.
DataSetStructure::Decision DataSetStructure::decide(const Header& header, const Creator* creator)
{
    if (!m_options.decisionCache) {
        const DcmTag tag = parserTag(header, creator);
        return {DcmParserRules::elementForm(tag, header.length), tag.getEVR()};
    }
    DecisionKey key = decisionKey(header, creator);
    // A run of like elements without a creator asks the last decision, not the table.
    const bool plain = creator == nullptr;
    if (plain && m_lastPlainDecision && m_lastPlainBits == key.bits)
        return *m_lastPlainDecision;
    const auto known = m_decisions.find(key);
    const bool asked = known == m_decisions.end();
    Decision decision = asked ? Decision{} : known->second;
    if (asked) {
        const DcmTag tag = parserTag(header, creator);
        decision = {DcmParserRules::elementForm(tag, header.length), tag.getEVR()};
    }
    if (plain) {
        m_lastPlainBits = key.bits;
        m_lastPlainDecision = decision;
    }
    if (asked && m_decisions.size() < maxDecisions)
        m_decisions.emplace(std::move(key), decision);
    return decision;
}

// DCMTK searches the item's creators from the first for the element's block.
const DataSetStructure::Creator* DataSetStructure::creatorOf(const Header& header)
{
    const Level& level = m_levels.back();
    if (level.creators.empty())
        return nullptr;
    const auto found = level.creators.find(structureCreatorKey(header.group, header.element >> 8));
    const bool known = found != level.creators.end();
    lookUp(known ? found->second.index + 1 : level.creatorEntries);
    return known ? &found->second : nullptr;
}

void DataSetStructure::lookUp(uint64_t steps)
{
    m_lookupSteps += steps;
    if (m_lookupSteps > maxLookupSteps && m_fault == Fault::None)
        m_fault = Fault::SlowLookups;
}

void DataSetStructure::element(const Header& header)
{
    ++m_nodes;
    if (crossesItemEnd(header)) {
        refuse();
        return;
    }
    const Creator* creator = structureIsPrivateElement(header.group, header.element) ? creatorOf(header) : nullptr;
    // Each private element's tag copies its creator's text.
    if (creator)
        m_heldValues += creator->copyBytes;
    const Decision decision = decide(header, creator);
    const uint32_t tag = (uint32_t(header.group) << 16) | header.element;
    const Placement placement = order(tag);
    enterCursorCreator(placement, tag);
    // In implicit VR, DCMTK looks for the element that decides an ambiguous VR (the pixel
    // representation, the waveform's bits allocated) through the item's elements.
    if (m_levels.back().implicitVr && (decision.vr == EVR_xs || decision.vr == EVR_ox))
        lookUp(m_levels.back().tags.size());
    // DCMTK loads a creator's whole value to enter it, from a file too.
    const bool creatorValue = structureIsPrivateCreator(header.group, header.element);
    if (decision.form == DcmParserRules::Form::Value)
        value(header, creatorValue);
    else
        enter(decision.form, header);
    if (decision.form != DcmParserRules::Form::Value || m_fault != Fault::None)
        return;
    if (m_options.command && header.group == 0 && header.element == structureCommandField)
        keepCommandValue(structureCommandFieldKey);
    else if (m_options.command && header.group == 0 && header.element == structureStatus)
        keepCommandValue(structureStatusKey);
    else if (structureIsPrivateCreator(header.group, header.element) && placement == Placement::Appended)
        keepCreator(parserTag(header, nullptr), header.length);
}

// Once an element is read, DCMTK enters the element its list's cursor rests on into the item's
// creators if it is one: the element itself when it came in order (entered once its value came),
// else the list's last element, or the first of two of one tag, again.
void DataSetStructure::enterCursorCreator(Placement placement, uint32_t tag)
{
    if (placement == Placement::Appended)
        return;
    Level& level = m_levels.back();
    const uint32_t cursor = placement == Placement::Repeated ? tag : level.tags.back();
    const uint16_t group = uint16_t(cursor >> 16);
    const uint16_t element = uint16_t(cursor & 0xFFFF);
    if (!structureIsPrivateCreator(group, element))
        return;
    const auto entered = level.creators.find(structureCreatorKey(group, element & 0xFF));
    if (entered == level.creators.end())
        return;
    ++level.creatorEntries;
    m_heldValues += entered->second.copyBytes;
}

// DCMTK fails an element of defined length whose value passes the end of its item's defined length.
bool DataSetStructure::crossesItemEnd(const Header& header) const
{
    const uint64_t end = m_levels.back().end;
    if (header.length == undefinedLength || end == UINT64_MAX || m_position > end)
        return false;
    return m_position + header.length > end;
}

void DataSetStructure::enter(DcmParserRules::Form form, const Header& header)
{
    const bool implicitVr = m_levels.back().implicitVr;
    switch (form) {
    case DcmParserRules::Form::Value:
        value(header);
        return;
    case DcmParserRules::Form::Sequence:
    case DcmParserRules::Form::ImplicitSequence:
        if (header.length != 0)
            push(Kind::Items, header.length, form == DcmParserRules::Form::ImplicitSequence || implicitVr);
        return;
    case DcmParserRules::Form::PixelSequence:
        push(Kind::Fragments, header.length, implicitVr);
        return;
    case DcmParserRules::Form::Refused:
        refuse();
        return;
    }
}

void DataSetStructure::keepCommandValue(uint32_t key)
{
    m_keeping = true;
    m_keptKey = key;
    m_keptValue.clear();
}

void DataSetStructure::keepCreator(const DcmTag& tag, uint32_t length)
{
    m_keptCreator = KeptCreator{tag, std::string(), length, true};
    m_keeping = true;
    if (length == 0)
        keptValueDone();
}

void DataSetStructure::value(const Header& header, bool loadedWhole)
{
    const bool allHeld = loadedWhole || m_encoding == Encoding::DeflatedExplicitLittle;
    m_farthest = std::max(m_farthest, m_position + header.length);
    m_heldValues += allHeld ? header.length : std::min<uint64_t>(header.length, m_options.heldValueBytes);
    m_valueLeft = header.length;
}

DataSetStructure::Placement DataSetStructure::order(uint32_t tag)
{
    std::vector<uint32_t>& tags = m_levels.back().tags;
    if (tags.empty() || tag > tags.back()) {
        tags.push_back(tag);
        return Placement::Appended;
    }
    // DCMTK looks for the element's place from the end of its sorted list, past every element
    // whose tag is not below it, and leaves its cursor on the list's last element.
    const auto place = std::lower_bound(tags.begin(), tags.end(), tag);
    m_orderSteps += uint64_t(tags.end() - place);
    if (m_orderSteps > maxOrderSteps && m_fault == Fault::None)
        m_fault = Fault::OutOfOrder;
    if (*place != tag) {
        tags.insert(place, tag);
        return Placement::Inserted;
    }
    // DCMTK keeps the first of two elements of one tag, its cursor on it.
    if (m_options.command && m_fault == Fault::None)
        m_fault = Fault::RepeatedElement;
    return Placement::Repeated;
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

// The parser would stop here with an error, or read on where this follower can't be sure how: the
// set is refused rather than parsed past what was followed.
void DataSetStructure::refuse()
{
    if (m_fault == Fault::None)
        m_fault = Fault::Unreadable;
}
