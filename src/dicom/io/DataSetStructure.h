#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Follows the element and item headers of one encoded data set (or command set) as its bytes come,
// keeping none of its values, and reads them as DCMTK's parser will: the same length for each
// header (an unknown explicit VR of two upper-case letters has a 4-byte length), a value of
// undefined length entered as a sequence where DCMTK makes one (an unknown value's items encoded
// in implicit VR little endian), encapsulated pixel data as fragments. From that it tells, before
// DCMTK parses a byte of the set:
// - how far the set reaches: past the bytes seen, or to the end of the farthest value a header
//   announced (DCMTK allocates a value once its header is read);
// - what DCMTK will hold once it parsed the set: every element and item is an object of its own
//   (some 190-260 bytes each, measured), plus the values it loads;
// - a fault DCMTK's parser can't bear: sequences nested deeper than maxDepth (it recurses for each
//   level, and a few thousand overflow a thread's stack), or elements out of order past
//   maxOrderSteps (it inserts each element into a sorted list from the end, so a set whose tags
//   go backwards costs time quadratic in its elements); in a command set, an element named twice
//   (DCMTK keeps the first, and a reader of the second would follow another message).
// A deflated set is inflated to read its headers, and its inflated bytes count.
class DataSetStructure {
public:
    enum class Encoding { ImplicitLittle, ExplicitLittle, ExplicitBig, DeflatedExplicitLittle };
    enum class Fault { None, TooDeep, OutOfOrder, RepeatedElement, Undecodable };

    // Real objects stay within a few dozen levels; DCMTK's parser overflows a stack at thousands.
    static constexpr int maxDepth = 128;
    // What DCMTK holds for an element or an item besides its value (measured: 192-226 bytes for an
    // empty element, 256 for an empty item).
    static constexpr uint64_t nodeBytes = 256;
    // Steps of DCMTK's sorted insertion past the one each element costs in order: some 0.1 s of a
    // core. A few elements out of order in a real object cost a few hundred.
    static constexpr uint64_t maxOrderSteps = uint64_t(1) << 24;

    struct Options {
        // A command set: an element named twice is a fault.
        bool command = false;
        // Values longer than this are left in the file when DCMTK loads it, not held.
        uint64_t heldValueBytes = UINT64_MAX;
    };

    explicit DataSetStructure(Encoding encoding);
    DataSetStructure(Encoding encoding, const Options& options);
    ~DataSetStructure();
    DataSetStructure(const DataSetStructure&) = delete;
    DataSetStructure& operator=(const DataSetStructure&) = delete;

    // Follows the next bytes of the set; false once it holds a fault.
    bool feed(const unsigned char* bytes, size_t length);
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

    // The encoding of a data set in the transfer syntax; explicit VR little endian for the
    // encapsulated ones, whose data sets are encoded so.
    static Encoding encodingOf(const std::string& transferSyntaxUid);
    // Whether DCMTK reads a 4-byte length after an explicit VR of these two bytes.
    static bool hasLongLength(char first, char second);
    // The fault in words, for a refusal ("sequences nested deeper than 128 levels").
    static std::string faultText(Fault fault);

private:
    enum class Kind { Elements, Items, Fragments };
    struct Level {
        Kind kind;
        uint64_t end;
        bool implicitVr;
        bool bigEndian;
        // The tags of its elements so far, in order, as DCMTK's list holds them.
        std::vector<uint32_t> tags;
        // Private creators of the level, by group and block, for implicit VR's dictionary look-up.
        std::map<uint32_t, std::string> creators;
    };
    struct Header {
        uint16_t group = 0;
        uint16_t element = 0;
        uint32_t length = 0;
        int vr = 0;
    };

    void follow(const unsigned char* bytes, size_t length);
    bool inflate(const unsigned char* bytes, size_t length);
    void followValue(const unsigned char* bytes, size_t count);
    // Reads the header gathered so far; false when it needs more bytes.
    bool readHeader();
    bool readElementHeader(Header& header);
    void itemOrDelimiter(const Header& header);
    void element(const Header& header);
    void undefinedLengthElement(const Header& header);
    void value(const Header& header);
    void keep(uint32_t key);
    void keepValue();
    std::optional<uint16_t>* keptCommandValue();
    void order(uint32_t tag);
    void push(Kind kind, uint32_t length, bool implicitVr);
    void pop();
    void closeFinishedLevels();
    void lose();
    int elementVr(const Header& header) const;
    uint16_t u16(size_t at) const;
    uint32_t u32(size_t at) const;

    static constexpr uint32_t undefinedLength = 0xFFFFFFFF;
    static constexpr size_t shortHeader = 8;
    static constexpr size_t longHeader = 12;

    const Encoding m_encoding;
    const Options m_options;
    std::unique_ptr<z_stream> m_inflater;
    std::vector<Level> m_levels;
    unsigned char m_header[longHeader] = {};
    size_t m_headerFill = 0;
    size_t m_headerNeeded = shortHeader;
    uint64_t m_valueLeft = 0;
    uint64_t m_position = 0;
    uint64_t m_farthest = 0;
    uint64_t m_heldValues = 0;
    uint64_t m_nodes = 0;
    uint64_t m_orderSteps = 0;
    int m_depth = 0;
    int m_deepest = 0;
    Fault m_fault = Fault::None;
    // After a header DCMTK's parser stops at: only bytes count from there.
    bool m_headersLost = false;
    // The value being read is one this follower keeps: a private creator (by group and block), the
    // command field or the status.
    bool m_keeping = false;
    uint32_t m_keptTag = 0;
    std::string m_keptValue;
    std::optional<uint16_t> m_commandField;
    std::optional<uint16_t> m_status;
};
