#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Dicom {

// Follows the element headers of one encoded data set (or command set) as its bytes come, keeping
// none of them, and tells how far the set reaches: past the bytes seen, or to the end of the
// farthest value an element header announced, whichever is more. DCMTK allocates a value as soon
// as its header is read, so the announced end counts before a byte of the value came. Sequences
// and items are entered (their elements have headers of their own); a deflated set is inflated
// to read its headers, and its inflated bytes count.
class DataSetExtent {
public:
    enum class Encoding { ImplicitLittle, ExplicitLittle, ExplicitBig, DeflatedExplicitLittle };

    explicit DataSetExtent(Encoding encoding);
    ~DataSetExtent();
    DataSetExtent(const DataSetExtent&) = delete;
    DataSetExtent& operator=(const DataSetExtent&) = delete;

    // Follows the next bytes of the set; false when a deflated set does not inflate.
    bool feed(const unsigned char* bytes, size_t length);
    uint64_t extent() const { return m_farthest > m_position ? m_farthest : m_position; }
    // The command field (0000,0100) of a command set, once its value came.
    std::optional<uint16_t> commandField() const { return m_commandField; }

    // The encoding of a data set in the transfer syntax; explicit VR little endian for the
    // encapsulated ones, whose data sets are encoded so.
    static Encoding encodingOf(const std::string& transferSyntaxUid);

private:
    void follow(const unsigned char* bytes, size_t length);
    bool inflate(const unsigned char* bytes, size_t length);
    // Reads the header gathered so far; false when it needs more bytes.
    bool readHeader();
    void enter(uint16_t group, uint16_t element, uint32_t length, bool sequence, bool fragments);
    uint16_t u16(size_t at) const;
    uint32_t u32(size_t at) const;

    static constexpr uint32_t undefinedLength = 0xFFFFFFFF;
    static constexpr size_t shortHeader = 8;
    static constexpr size_t longHeader = 12;

    const Encoding m_encoding;
    const bool m_explicit;
    const bool m_bigEndian;
    std::unique_ptr<z_stream> m_inflater;
    unsigned char m_header[longHeader] = {};
    size_t m_headerFill = 0;
    size_t m_headerNeeded = shortHeader;
    uint64_t m_valueLeft = 0;
    uint64_t m_position = 0;
    uint64_t m_farthest = 0;
    // Inside encapsulated pixel data, whose items hold fragments rather than elements.
    bool m_inFragments = false;
    // After a header whose value cannot be followed: only bytes count from there.
    bool m_headersLost = false;
    bool m_readingCommandField = false;
    unsigned char m_commandFieldBytes[2] = {};
    size_t m_commandFieldFill = 0;
    std::optional<uint16_t> m_commandField;
};

}
