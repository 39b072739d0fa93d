#pragma once

#include "core/PixelMemory.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// A file stored in the deflated transfer syntax can't leave its long values in the file as it is
// read: the toolkit inflates its data set whole, pixel data and all (a frame of 16,384 x 16,384
// deflates to some hundred KB). What that holds is granted from the process's pixel memory
// (PixelMemory) before the file is read, so that requests for such files wait for room in turn as
// decoded frames do: the data set's inflated size, measured by inflating the file once without
// keeping what comes out, and the toolkit's elements beside it.
class InflationGrant {
public:
    // The grant for reading the file whole: an empty lease when it is not stored deflated;
    // nothing when the process's pixel memory had no room for it within PixelMemory::roomWait. A
    // data set larger than the whole pixel memory takes all of it.
    static std::optional<PixelMemory::Lease> take(const QString& path, const QString& objectName);
    // The bytes the file's data set inflates to, counted up to `most`; 0 when the file is not
    // stored deflated.
    static quint64 inflatedBytes(const QString& path, quint64 most);
};
