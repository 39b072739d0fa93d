#pragma once

#include "dicom/codec/OpjHandles.h"

#include <cstddef>
#include <cstdint>

// A byte range that OpenJPEG reads a codestream from or writes one into. The range belongs to the
// caller and must outlive the streams opened over it; a write that does not fit fails.
class J2KMemoryStream {
public:
    J2KMemoryStream(std::uint8_t* data, std::uint64_t size);

    // A stream over the range whose OpenJPEG buffer holds chunkSize bytes.
    OpjStream open(bool input, std::size_t chunkSize);

    std::uint64_t position() const { return m_position; }

    OPJ_SIZE_T read(void* destination, OPJ_SIZE_T count);
    OPJ_SIZE_T write(const void* source, OPJ_SIZE_T count);
    OPJ_OFF_T skip(OPJ_OFF_T count);
    bool seek(OPJ_OFF_T offset);

private:
    bool isUsable() const;
    // Bytes that fit from the current position, at most count.
    std::uint64_t available(OPJ_SIZE_T count) const;

    std::uint8_t* m_data;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
};
