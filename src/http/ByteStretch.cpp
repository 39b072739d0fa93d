/*
 * Turns a Range into inclusive positions: of 1000 bytes, 900-2000 gives 900 to 999, and "-300"
 * gives 700 to 999.
 */
#include "http/ByteStretch.h"

namespace Http {

std::optional<ByteStretch> ByteStretch::of(const Range& range, qint64 total)
{
    ByteStretch stretch{range.start(), range.noEnd() ? total - 1 : qMin(range.end(), total - 1)};
    if (range.noStart()) {
        stretch.first = qMax<qint64>(0, total - range.end());
        stretch.last = total - 1;
    }
    // An empty body or a suffix of 0 also ends here.
    if (stretch.first > stretch.last)
        return std::nullopt;
    return stretch;
}

}
