#pragma once

#include <cstdlib>
#include <vector>

// The value counts a DICOM JSON benchmark runs: those given on its command line, or 1,000, 10,000
// and 100,000.
inline std::vector<size_t> valueCounts(int argc, char** argv)
{
    std::vector<size_t> counts;
    for (int index = 1; index < argc; ++index)
        counts.push_back(std::strtoul(argv[index], nullptr, 10));
    if (counts.empty())
        counts = {1000, 10000, 100000};
    return counts;
}
