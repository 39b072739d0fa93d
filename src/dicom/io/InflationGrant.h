#pragma once

#include "core/PixelMemory.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

// A file stored in the deflated transfer syntax can't leave its long values in the file as it is
// read: the toolkit inflates its data set whole, pixel data and all (a frame of 16,384 x 16,384
// deflates to some hundred KB). What that holds is granted from the process's pixel memory
// (PixelMemory) before the file is read, so that requests for such files wait for room in turn as
// decoded frames do: the data set's inflated size, measured by inflating the file once without
// keeping what comes out, and the toolkit's elements beside it.
//
// A request that read such a file then takes the grant of what it decodes: were many to hold
// their inflated files while each waits for that, none would find room. So requests read deflated
// files one at a time, through a gate held from the grant of the file until the request took the
// rest of its grant (passGate(), which PixelAdmission calls) or let the file go.
class InflationGrant {
public:
    // The grant of a file read whole, and its turn at the gate while it holds it. Move-only.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

    private:
        friend class InflationGrant;
        PixelMemory::Lease m_lease;
        quint64 m_turn = 0;
    };

    // The grant for reading the file whole: nothing held when it is not stored deflated; nothing
    // at all when the gate or the process's pixel memory had no room for it within
    // PixelMemory::roomWait. A data set larger than the whole pixel memory takes all of it.
    static std::optional<Hold> take(const QString& path, const QString& objectName);
    // Lets the next deflated file be read: the request on this thread took the rest of its grant,
    // or needs none.
    static void passGate();
    // The bytes the file's data set inflates to, counted up to `most`; 0 when the file is not
    // stored deflated.
    static quint64 inflatedBytes(const QString& path, quint64 most);
};
