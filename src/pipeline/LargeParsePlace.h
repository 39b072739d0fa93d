#pragma once

#include <cstdint>

struct ReceivedFile;

// One of the process's places of large data sets (LargeDataSetPlaces), held while a received
// object whose parse is large is parsed: so few such parses run at once, whatever the number of
// associations storing, as few large data sets are held in memory at once. A parse takes its place
// in turn, as a data set does, counted with the data sets its sender's address sends.
class LargeParsePlace {
public:
    // A parse past this takes a place, as a data set held in memory does.
    static constexpr uint64_t largeParseBytes = 256 * 1024;

    LargeParsePlace(uint64_t parsedBytes, const ReceivedFile& received);
    ~LargeParsePlace();
    LargeParsePlace(const LargeParsePlace&) = delete;
    LargeParsePlace& operator=(const LargeParsePlace&) = delete;

    // Whether the parse may go on: a place was taken, or none was needed. False when none came
    // free within LargeDataSetPlaces::longestWait().
    bool mayParse() const { return m_mayParse; }
    // Whether the parse took one: the memory it freed goes back to the system then.
    bool large() const { return m_id != 0; }

private:
    uint64_t m_id = 0;
    bool m_mayParse = true;
};
