#pragma once

#include "dicom/io/DcmParserRules.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctag.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Follows the element and item headers of one encoded data set (or command set) as its bytes come,
// keeping none of its values but private creators, and reads them as DCMTK's parser will, with the
// parser's own decisions (DcmParserRules): each header's VR and length by DCMTK's VR table, each
// element's private creator as the parser keeps it (padding stripped, the first of a block), and
// what the parser makes of the element (a value, a sequence, its items in implicit VR, pixel data's
// fragments) by DCMTK's own element factory. Wherever the parser would stop with an error, or the
// follower could not read on as the parser does, the set is refused: a set passes only as far as
// the follower read it exactly. From that it tells, before DCMTK parses a byte of the set:
// - how far the set reaches: past the bytes seen, or to the end of the farthest value a header
//   announced (DCMTK allocates a value once its header is read);
// - what DCMTK will hold once it parsed the set: every element and item is an object of its own
//   (some 190-260 bytes each, measured), plus the values it loads (a private creator's whole, to
//   enter it), the creator's text that every private element's tag copies, and the copy of it each
//   entry in its list of creators holds;
// - a fault DCMTK's parser can't bear: sequences nested deeper than maxDepth (it recurses for each
//   level, and a few thousand overflow a thread's stack); elements out of order past maxOrderSteps
//   (it inserts each element into a sorted list from the end, so a set whose tags go backwards
//   costs time quadratic in its elements); look-ups past maxLookupSteps (for each private element
//   it searches its item's list of creators from the start, a list it enters a creator into again
//   whenever its cursor rests on one after an element out of order or named twice, and for some
//   elements of implicit VR it searches the item for the element that decides their VR); in a
//   command set, an element named twice (DCMTK keeps the first, and a reader of the second would
//   follow another message).
// A deflated set is inflated to read its headers, and its inflated bytes count.
class DataSetStructure {
public:
    // Unsupported: a transfer syntax DCMTK does not know or parses in no encoding followed here.
    enum class Encoding { ImplicitLittle, ExplicitLittle, ExplicitBig, DeflatedExplicitLittle, Unsupported };
    enum class Fault { None, TooDeep, OutOfOrder, RepeatedElement, Undecodable, SlowLookups, Unreadable };

    // Real objects stay within a few dozen levels; DCMTK's parser overflows a stack at thousands.
    static constexpr int maxDepth = 128;
    // What DCMTK holds for an element or an item besides its value (measured: 192-226 bytes for an
    // empty element, 256 for an empty item).
    static constexpr uint64_t nodeBytes = 256;
    // Steps of DCMTK's sorted insertion past the one each element costs in order: some 0.1 s of a
    // core. A few elements out of order in a real object cost a few hundred.
    static constexpr uint64_t maxOrderSteps = uint64_t(1) << 24;
    // Steps of DCMTK's look-ups of creators and of the elements deciding a VR: some 0.15 s of a
    // core. A real object takes a few per private element.
    static constexpr uint64_t maxLookupSteps = uint64_t(1) << 24;

    struct Options {
        // A command set: an element named twice is a fault.
        bool command = false;
        // Values longer than this are left in the file when DCMTK loads it, not held (but in a
        // deflated set, whose values DCMTK can't read again later: it holds them all).
        uint64_t heldValueBytes = UINT64_MAX;
        // Decisions on elements are kept and asked again of like elements only; off, each is asked
        // of DCMTK anew (both ways decide alike, which the fuzz target compares).
        bool decisionCache = true;
    };

    explicit DataSetStructure(Encoding encoding);
    DataSetStructure(Encoding encoding, const Options& options);
    ~DataSetStructure();
    DataSetStructure(const DataSetStructure&) = delete;
    DataSetStructure& operator=(const DataSetStructure&) = delete;

    // Follows the next bytes of the set; false once it holds a fault.
    bool feed(const unsigned char* bytes, size_t length);
    // The set's bytes ended; false once it holds a fault. A deflated set whose stream did not end,
    // or ended inside a header, is refused: DCMTK's inflater reads on past the bytes it was given.
    bool finish();
    Fault fault() const { return m_fault; }
    // The bytes of the value being read that the follower need not see: a reader that can seek
    // passes them with skipValue() rather than feeding them (none in a deflated set).
    uint64_t skippableValue() const;
    void skipValue();
    uint64_t extent() const { return m_farthest > m_position ? m_farthest : m_position; }
    // What DCMTK holds once it parsed the set so far.
    uint64_t parsedBytes() const { return m_heldValues + m_nodes * nodeBytes; }
    int deepest() const { return m_deepest; }
    // The command field (0000,0100) of a command set, once its value came.
    std::optional<uint16_t> commandField() const { return m_commandField; }
    // The status (0000,0900) of a response's command set, once its value came.
    std::optional<uint16_t> status() const { return m_status; }

    // The encoding of a data set in the transfer syntax, as DCMTK's transfer syntax table has it:
    // explicit VR little endian for the encapsulated ones, deflated for every deflated one.
    static Encoding encodingOf(const std::string& transferSyntaxUid);
    static Encoding encodingOf(E_TransferSyntax syntax);
    // The fault in words, for a refusal ("sequences nested deeper than 128 levels").
    static std::string faultText(Fault fault);

private:
    enum class Kind { Elements, Items, Fragments };
    struct Creator {
        std::string text;
        // Its place in DCMTK's list of the item's creators.
        uint64_t index = 0;
        // What each private element's tag holds of it: its text, as long as it came.
        uint64_t copyBytes = 0;
    };
    struct Level {
        Kind kind;
        uint64_t end;
        bool implicitVr;
        bool bigEndian;
        // The tags of its elements so far, in order, as DCMTK's list holds them.
        std::vector<uint32_t> tags;
        // Its private creators by group and block, as the element DCMTK's list holds gave them, and
        // how many entries DCMTK's list of them holds: one each time DCMTK's cursor rests on a
        // creator once an element was read (the element itself when it came in order; the list's
        // last after one out of order; the first of two of one tag), with a copy of its text.
        std::unordered_map<uint32_t, Creator> creators;
        uint64_t creatorEntries = 0;
    };
    struct Header {
        uint16_t group = 0;
        uint16_t element = 0;
        uint32_t length = 0;
        // The VR read from the wire (explicit VR only).
        DcmEVR vr = EVR_UNKNOWN;
    };
    struct Decision {
        DcmParserRules::Form form = DcmParserRules::Form::Value;
        // The VR the parser took.
        DcmEVR vr = EVR_UNKNOWN;
    };
    // Everything a decision depends on: the tag (or, for a tag DCMTK's dictionary can't name, its
    // kind), the form it is read in, the VR on the wire, whether its length is defined, its creator.
    struct DecisionKey {
        uint64_t bits;
        std::string creator;
        bool operator==(const DecisionKey& other) const { return bits == other.bits && creator == other.creator; }
    };
    struct DecisionKeyHash {
        size_t operator()(const DecisionKey& key) const;
    };
    // Where DCMTK's sorted insertion put an element: after the last, before it, or nowhere (its tag
    // was there: it keeps the first).
    enum class Placement { Appended, Inserted, Repeated };
    // The value of a private creator element being read: its first bytes, and whether the rest
    // repeat one byte (padding, which DCMTK strips).
    struct KeptCreator {
        DcmTag tag;
        std::string head;
        uint64_t length = 0;
        bool tailUniform = true;
    };

    void follow(const unsigned char* bytes, size_t length);
    bool inflate(const unsigned char* bytes, size_t length);
    void followValue(const unsigned char* bytes, size_t count);
    // Reads the header gathered so far; false when it needs more bytes.
    bool readHeader();
    bool readElementHeader(Header& header);
    void itemOrDelimiter(const Header& header);
    void element(const Header& header);
    DcmTag parserTag(const Header& header, const Creator* creator) const;
    Decision decide(const Header& header, const Creator* creator);
    DecisionKey decisionKey(const Header& header, const Creator* creator) const;
    void enterCursorCreator(Placement placement, uint32_t tag);
    void enter(DcmParserRules::Form form, const Header& header);
    bool crossesItemEnd(const Header& header) const;
    void value(const Header& header, bool loadedWhole = false);
    void keepCommandValue(uint32_t key);
    void keepCreator(const DcmTag& tag, uint32_t length);
    void keepBytes(const unsigned char* bytes, size_t count);
    void keptValueDone();
    void creatorDone();
    std::optional<uint16_t>* keptCommandValue();
    Placement order(uint32_t tag);
    const Creator* creatorOf(const Header& header);
    void lookUp(uint64_t steps);
    void push(Kind kind, uint32_t length, bool implicitVr);
    void pop();
    void closeFinishedLevels();
    void refuse();
    E_TransferSyntax levelSyntax() const;
    uint16_t u16(size_t at) const;
    uint32_t u32(size_t at) const;

    static constexpr uint32_t undefinedLength = 0xFFFFFFFF;
    static constexpr size_t shortHeader = 8;
    static constexpr size_t longHeader = 12;
    static constexpr size_t maxDecisions = 4096;

    const Encoding m_encoding;
    const Options m_options;
    std::unique_ptr<z_stream> m_inflater;
    std::vector<Level> m_levels;
    std::unordered_map<DecisionKey, Decision, DecisionKeyHash> m_decisions;
    uint64_t m_lastPlainBits = 0;
    std::optional<Decision> m_lastPlainDecision;
    unsigned char m_header[longHeader] = {};
    size_t m_headerFill = 0;
    size_t m_headerNeeded = shortHeader;
    uint64_t m_valueLeft = 0;
    uint64_t m_position = 0;
    uint64_t m_farthest = 0;
    uint64_t m_heldValues = 0;
    uint64_t m_nodes = 0;
    uint64_t m_orderSteps = 0;
    uint64_t m_lookupSteps = 0;
    bool m_inflated = false;
    int m_depth = 0;
    int m_deepest = 0;
    Fault m_fault = Fault::None;
    // The value being read is one this follower keeps: the command field, the status (by their
    // keys) or a private creator.
    bool m_keeping = false;
    uint32_t m_keptKey = 0;
    std::string m_keptValue;
    std::optional<KeptCreator> m_keptCreator;
    std::optional<uint16_t> m_commandField;
    std::optional<uint16_t> m_status;
};
