/*
 * Measures an encoded data set from a stream of byte chunks that may break anywhere, even inside a
 * header. feed() hands the bytes, inflated first if need be, to follow(), which alternates between
 * gathering a header and passing over a value. readHeader() decodes a complete header, and enter()
 * decides whether the bytes after it are a value to skip or further headers. The position, the
 * bytes left of the current value and the partly filled header carry over from one feed to the
 * next, so chunks must come in order.
 */
#include "dimse/DataSetExtent.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctag.h"

#include <algorithm>
#include <cstring>

namespace Dicom {

namespace {

constexpr uint16_t extentItemGroup = 0xFFFE;
constexpr uint16_t extentItemTag = 0xE000;
constexpr uint16_t extentSequenceDelimiter = 0xE0DD;
constexpr uint16_t extentCommandGroup = 0x0000;
constexpr uint16_t extentCommandField = 0x0100;
constexpr size_t extentInflateChunk = 16384;

// The value representations whose explicit header has a 4-byte length after 2 reserved bytes.
bool extentHasLongLength(const unsigned char* vr)
{
    static const char* const longOnes[]
        = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    return std::any_of(std::begin(longOnes), std::end(longOnes),
                       [vr](const char* one) { return vr[0] == one[0] && vr[1] == one[1]; });
}

bool extentIsSequence(uint16_t group, uint16_t element)
{
    // The dictionary decides, as implicit VR carries no type. A tag it does not know as a sequence
    // is passed over as one value if its length is defined.
    return DcmTag(group, element).getEVR() == EVR_SQ;
}

}  // namespace

DataSetExtent::DataSetExtent(Encoding encoding)
    : m_encoding(encoding),
      m_explicit(encoding != Encoding::ImplicitLittle),
      m_bigEndian(encoding == Encoding::ExplicitBig)
{
    if (encoding != Encoding::DeflatedExplicitLittle)
        return;
    m_inflater = std::make_unique<z_stream>();
    // Null allocator pointers make zlib use its own allocation functions.
    std::memset(m_inflater.get(), 0, sizeof(z_stream));
    // A deflated data set is a raw deflate stream, without zlib's header.
    if (inflateInit2(m_inflater.get(), -MAX_WBITS) != Z_OK)
        m_inflater.reset();
}

DataSetExtent::~DataSetExtent()
{
    // The stream exists only if its initialisation succeeded, as the constructor drops it
    // otherwise; feed() then reports failure for a deflated set.
    if (m_inflater)
        inflateEnd(m_inflater.get());
}

DataSetExtent::Encoding DataSetExtent::encodingOf(const std::string& transferSyntaxUid)
{
    if (transferSyntaxUid == "1.2.840.10008.1.2")
        return Encoding::ImplicitLittle;
    if (transferSyntaxUid == "1.2.840.10008.1.2.2")
        return Encoding::ExplicitBig;
    if (transferSyntaxUid == "1.2.840.10008.1.2.1.99")
        return Encoding::DeflatedExplicitLittle;
    // Also the answer for a UID that is not recognised.
    return Encoding::ExplicitLittle;
}

bool DataSetExtent::feed(const unsigned char* bytes, size_t length)
{
    if (m_encoding == Encoding::DeflatedExplicitLittle)
        return inflate(bytes, length);
    follow(bytes, length);
    return true;
}

bool DataSetExtent::inflate(const unsigned char* bytes, size_t length)
{
    if (!m_inflater)
        return false;
    unsigned char out[extentInflateChunk];
    m_inflater->next_in = const_cast<unsigned char*>(bytes);
    m_inflater->avail_in = uInt(length);
    while (m_inflater->avail_in > 0) {
        m_inflater->next_out = out;
        m_inflater->avail_out = sizeof(out);
        const int result = ::inflate(m_inflater.get(), Z_NO_FLUSH);
        // Output is followed before the result is looked at, so what was inflated ahead of an
        // error still counts towards the extent.
        follow(out, sizeof(out) - m_inflater->avail_out);
        // Input left over in this call after the end of the deflate stream is ignored.
        if (result == Z_STREAM_END)
            return true;
        if (result != Z_OK)
            return false;
    }
    return true;
}

void DataSetExtent::follow(const unsigned char* bytes, size_t length)
{
    while (length > 0) {
        if (m_headersLost) {
            m_position += length;
            return;
        }
        if (m_valueLeft > 0) {
            // Takes no more than this chunk holds; the rest of the value is passed over in later
            // rounds or feeds.
            const size_t count = size_t(std::min<uint64_t>(m_valueLeft, length));
            if (m_readingCommandField) {
                const size_t copied = std::min(count, sizeof(m_commandFieldBytes) - m_commandFieldFill);
                std::memcpy(m_commandFieldBytes + m_commandFieldFill, bytes, copied);
                m_commandFieldFill += copied;
                if (m_commandFieldFill == sizeof(m_commandFieldBytes)) {
                    // Low byte first whatever the encoding of this object, since DICOM command
                    // sets are little endian. The two bytes may have come in separate feeds.
                    m_commandField = uint16_t(m_commandFieldBytes[0] | (m_commandFieldBytes[1] << 8));
                    m_readingCommandField = false;
                }
            }
            m_valueLeft -= count;
            m_position += count;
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
        // When readHeader() asks for more, the fill stays at 8 while the need rises to 12, so the
        // next round appends the 4 missing bytes instead of starting a new header.
        if (m_headerFill == m_headerNeeded && readHeader()) {
            m_headerFill = 0;
            m_headerNeeded = shortHeader;
        }
    }
}

uint16_t DataSetExtent::u16(size_t at) const
{
    return m_bigEndian ? uint16_t((m_header[at] << 8) | m_header[at + 1])
                       : uint16_t(m_header[at] | (m_header[at + 1] << 8));
}

uint32_t DataSetExtent::u32(size_t at) const
{
    return m_bigEndian ? (uint32_t(u16(at)) << 16) | u16(at + 2) : uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16);
}

bool DataSetExtent::readHeader()
{
    const uint16_t group = u16(0);
    const uint16_t element = u16(2);
    // Items and delimiters have no VR even in explicit encodings: their 4-byte length follows the
    // tag directly, as in implicit VR.
    if (group == extentItemGroup || !m_explicit) {
        const bool sequence = group != extentItemGroup && extentIsSequence(group, element);
        enter(group, element, u32(4), sequence, false);
        return true;
    }
    const unsigned char* vr = m_header + 4;
    if (!extentHasLongLength(vr)) {
        enter(group, element, u16(6), false, false);
        return true;
    }
    // The 8 bytes so far end with the VR and 2 reserved bytes; the length is in the next 4.
    if (m_headerNeeded < longHeader) {
        m_headerNeeded = longHeader;
        return false;
    }
    const uint32_t length = u32(8);
    // An unknown value of undefined length is a sequence encoded in implicit VR: its headers are
    // not followed, and what follows counts by its bytes alone.
    if (vr[0] == 'U' && vr[1] == 'N' && length == undefinedLength) {
        m_headersLost = true;
        return true;
    }
    const bool sequence = vr[0] == 'S' && vr[1] == 'Q';
    // Undefined length on anything but a sequence marks encapsulated fragments here.
    enter(group, element, length, sequence, !sequence && length == undefinedLength);
    return true;
}

// An element with a value is passed over; a sequence, an item of a sequence and an element of
// undefined length are entered, their headers read one by one.
void DataSetExtent::enter(uint16_t group, uint16_t element, uint32_t length, bool sequence, bool fragments)
{
    // Fragments end at a sequence delimiter, after which items hold elements again.
    if (group == extentItemGroup && element == extentSequenceDelimiter)
        m_inFragments = false;
    if (fragments)
        m_inFragments = true;
    if (length == undefinedLength)
        return;
    // The position already lies past the header, so it is where the value starts. An 8-byte header
    // at the start that announces 1000 bytes gives 1008, though only 8 bytes have come.
    m_farthest = std::max(m_farthest, m_position + length);
    const bool item = group == extentItemGroup && element == extentItemTag;
    // Returning with no value left to skip makes follow() read the next bytes as a header. A
    // fragment item goes on instead, because its bytes are pixel data and would be misread as
    // headers.
    if (sequence || (item && !m_inFragments))
        return;
    m_valueLeft = length;
    if (group == extentCommandGroup && element == extentCommandField && length == sizeof(m_commandFieldBytes)) {
        m_readingCommandField = true;
        m_commandFieldFill = 0;
    }
}

}
