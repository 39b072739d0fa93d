#pragma once

#include "http/Range.h"

#include <QtGlobal>

#include <optional>

namespace Http {

// The bytes a valid "bytes" Range asks of a body of `total` bytes, as RFC 7233 reads it: a last
// position past the end is cut to the end, a suffix range ("-n") is the last n bytes.
struct ByteStretch {
    qint64 first = 0;
    qint64 last = -1;

    qint64 length() const { return last - first + 1; }

    // Nothing when no byte is selected (the first position at or past the end): 416.
    static std::optional<ByteStretch> of(const Range& range, qint64 total);
};

}
