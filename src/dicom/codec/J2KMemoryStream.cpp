/*
 * Lets OpenJPEG read and write a caller's memory through its stream callbacks. open() registers
 * the free functions below with the object as user data, and they forward to its members. All
 * streams opened over one object share its position, which never passes the end of the range.
 */
#include "dicom/codec/J2KMemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr OPJ_SIZE_T j2KMemoryStreamFailed = static_cast<OPJ_SIZE_T>(-1);

J2KMemoryStream* self(void* userData)
{
    return static_cast<J2KMemoryStream*>(userData);
}

OPJ_SIZE_T readThrough(void* destination, OPJ_SIZE_T count, void* userData)
{
    return userData ? self(userData)->read(destination, count) : j2KMemoryStreamFailed;
}

OPJ_SIZE_T writeThrough(void* source, OPJ_SIZE_T count, void* userData)
{
    return userData ? self(userData)->write(source, count) : j2KMemoryStreamFailed;
}

OPJ_OFF_T skipThrough(OPJ_OFF_T count, void* userData)
{
    return userData ? self(userData)->skip(count) : -1;
}

OPJ_BOOL seekThrough(OPJ_OFF_T offset, void* userData)
{
    return userData && self(userData)->seek(offset) ? OPJ_TRUE : OPJ_FALSE;
}

}  // namespace

J2KMemoryStream::J2KMemoryStream(std::uint8_t* data, std::uint64_t size) : m_data(data), m_size(size)
{
}

// The stream keeps a plain pointer to this object and no function to free it, so the object must
// stay in place until the stream is destroyed.
OpjStream J2KMemoryStream::open(bool input, std::size_t chunkSize)
{
    OpjStream stream(opj_stream_create(chunkSize, input ? OPJ_TRUE : OPJ_FALSE));
    if (!stream)
        return stream;
    opj_stream_set_user_data(stream.get(), this, nullptr);
    opj_stream_set_user_data_length(stream.get(), m_size);
    opj_stream_set_read_function(stream.get(), readThrough);
    opj_stream_set_write_function(stream.get(), writeThrough);
    opj_stream_set_skip_function(stream.get(), skipThrough);
    opj_stream_set_seek_function(stream.get(), seekThrough);
    return stream;
}

bool J2KMemoryStream::isUsable() const
{
    return m_data && m_size > 0;
}

// The subtraction relies on the position not exceeding the size; read, write, skip and seek all
// clamp to keep it so.
std::uint64_t J2KMemoryStream::available(OPJ_SIZE_T count) const
{
    return std::min<std::uint64_t>(count, m_size - m_position);
}

// The end of the range is reported as the failure value, not as 0 bytes, which is how OpenJPEG
// recognises the end of a stream.
OPJ_SIZE_T J2KMemoryStream::read(void* destination, OPJ_SIZE_T count)
{
    if (!isUsable() || m_position >= m_size)
        return j2KMemoryStreamFailed;
    const std::uint64_t n = available(count);
    std::memcpy(destination, m_data + m_position, n);
    m_position += n;
    return n;
}

// Writes what fits: at position 90 of 100, a request for 20 copies 10 and returns 10, and the next
// write fails.
OPJ_SIZE_T J2KMemoryStream::write(const void* source, OPJ_SIZE_T count)
{
    if (!isUsable() || m_position >= m_size)
        return j2KMemoryStreamFailed;
    const std::uint64_t n = available(count);
    std::memcpy(m_data + m_position, source, n);
    m_position += n;
    return n;
}

OPJ_OFF_T J2KMemoryStream::skip(OPJ_OFF_T count)
{
    // The comparison is made by subtraction because position plus count could overflow the signed
    // offset type.
    if (!isUsable() || count < 0
        || m_position > static_cast<std::uint64_t>(std::numeric_limits<OPJ_OFF_T>::max() - count))
        return -1;
    // Stops at the end and returns the distance really moved, which is 0 when already there.
    const std::uint64_t target = std::min<std::uint64_t>(m_size, m_position + count);
    const OPJ_OFF_T moved = static_cast<OPJ_OFF_T>(target - m_position);
    m_position = target;
    return moved;
}

bool J2KMemoryStream::seek(OPJ_OFF_T offset)
{
    if (!isUsable() || offset < 0)
        return false;
    // An offset past the end lands on the end and still counts as success; the next read or write
    // then fails.
    m_position = std::min<std::uint64_t>(m_size, offset);
    return true;
}
