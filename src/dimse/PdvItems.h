#pragma once

#include <cstddef>
#include <cstdint>

namespace Dicom {

// Splits the bodies of the P-DATA-TF PDUs of one direction, as their bytes come, into their PDV
// items, keeping none of their values: each step tells what the bytes it used hold.
class PdvItems {
public:
    struct Step {
        // Bytes of the input used.
        size_t used = 0;
        // An item's head came whole: its context ID and message control header are known.
        bool began = false;
        // Bytes of the current item's value, within the input.
        const unsigned char* value = nullptr;
        size_t valueLength = 0;
        // The current item's value came whole.
        bool ended = false;
    };

    // The next step over the bytes (one or more).
    Step next(const unsigned char* bytes, size_t length);
    // A new PDU begins: nothing of an item is pending.
    void reset();

    unsigned char contextId() const { return m_head[4]; }
    unsigned char controlHeader() const { return m_head[5]; }

private:
    // Item length (4 bytes, big endian), context ID, message control header.
    static constexpr size_t headLength = 6;
    // The item length counts the context ID and the message control header.
    static constexpr uint64_t headAfterLength = 2;

    unsigned char m_head[headLength] = {};
    size_t m_headFill = 0;
    uint64_t m_valueLeft = 0;
};

}
