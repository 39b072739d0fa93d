// What DCMTK's parser holds and spends for a data set of each worst shape, beside what following its
// structure first costs: the bytes it holds for each element or item (the heap's bytes in use
// before and after the parse), its time, and the structure follower's time and verdict. The data
// sets are implicit VR little endian but where a shape says explicit.
//
//   parse-cost-bench [elements]

#include "dicom/io/DataSetStructure.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/oflog/oflog.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void put16(std::string& bytes, unsigned value)
{
    bytes.push_back(char(value & 0xFF));
    bytes.push_back(char((value >> 8) & 0xFF));
}

void put32(std::string& bytes, unsigned value)
{
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

void header(std::string& bytes, unsigned group, unsigned element, unsigned length)
{
    put16(bytes, group);
    put16(bytes, element);
    put32(bytes, length);
}

void element(std::string& bytes, unsigned group, unsigned element, const std::string& value)
{
    header(bytes, group, element, unsigned(value.size()));
    bytes += value;
}

std::string emptyElements(size_t count, bool descending)
{
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        const size_t index = descending ? count - 1 - i : i;
        header(bytes, unsigned(0x0009 + 2 * (index / 0xF000)), unsigned(0x1000 + index % 0xF000), 0);
    }
    return bytes;
}

// Explicit VR little endian, the VR "UN" (a header of 12 bytes, as in a 36 MB C-STORE of 3 million
// elements).
std::string emptyExplicitElements(size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        put16(bytes, unsigned(0x0009 + 2 * (i / 0xF000)));
        put16(bytes, unsigned(0x1000 + i % 0xF000));
        bytes += "UN";
        put16(bytes, 0);
        put32(bytes, 0);
    }
    return bytes;
}

// A creator as the item's largest tag, then `count` empty private elements below it, of blocks no
// creator names: after each element out of order the parser enters its list's last element, the
// creator, into its creators again, and searches them all for the next.
std::string creatorThenElementsBelow(size_t count)
{
    std::string bytes;
    element(bytes, 0x7FF1, 0x0010, "ACME");
    std::string below;
    for (size_t i = 0; i < count; ++i)
        header(below, unsigned(0x0009 + 2 * (i / 0xF000)), unsigned(0x1000 + i % 0xF000), 0);
    return bytes + below;
}

std::string emptyItems(size_t count)
{
    std::string bytes;
    header(bytes, 0x0041, 0x1010, 0xFFFFFFFF);
    for (size_t i = 0; i < count; ++i)
        header(bytes, 0xFFFE, 0xE000, 0);
    header(bytes, 0xFFFE, 0xE0DD, 0);
    return bytes;
}

std::string nested(size_t levels)
{
    std::string bytes;
    for (size_t i = 0; i < levels; ++i) {
        header(bytes, 0x0040, 0xA730, 0xFFFFFFFF);
        header(bytes, 0xFFFE, 0xE000, 0xFFFFFFFF);
    }
    for (size_t i = 0; i < levels; ++i) {
        header(bytes, 0xFFFE, 0xE00D, 0);
        header(bytes, 0xFFFE, 0xE0DD, 0);
    }
    return bytes;
}

// `creators` private creators, then as many private elements of a block none names: the parser
// searches every creator for each.
std::string creatorsThenStrangers(size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
        element(bytes, unsigned(0x0011 + 2 * (i / 240)), unsigned(0x0010 + i % 240), "ACME");
    for (size_t i = 0; i < count; ++i)
        header(bytes, 0x7FF1, unsigned(0x1000 + i), 0);
    return bytes;
}

// A creator of `creatorBytes`, then 256 private elements of its block: each copies its text.
std::string longCreator(size_t creatorBytes)
{
    std::string bytes;
    element(bytes, 0x0009, 0x0010, std::string(creatorBytes, 'c'));
    for (unsigned i = 0; i < 256; ++i)
        header(bytes, 0x0009, 0x1000 + i, 0);
    return bytes;
}

// `count` elements, then the pixel padding value (0028,0120) as often: for each, the parser looks
// through the set for the pixel representation that decides its VR.
std::string repeatedVrLookUps(size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
        header(bytes, unsigned(0x0027 + 2 * (i / 0xF000)), unsigned(0x1000 + i % 0xF000), 0);
    for (size_t i = 0; i < count; ++i)
        element(bytes, 0x0028, 0x0120, std::string(2, '\0'));
    return bytes;
}

// Pixel data of undefined length in implicit VR (its VR the internal "px"), one fragment, then
// 10,000 levels, which a follower of its own, reading items of elements, would miss.
std::string nestedBehindFragments()
{
    std::string bytes;
    header(bytes, 0x7FE0, 0x0010, 0xFFFFFFFF);
    element(bytes, 0xFFFE, 0xE000, "ffff");
    header(bytes, 0xFFFE, 0xE0DD, 0);
    header(bytes, 0x7FE1, 0x1010, 0xFFFFFFFF);
    header(bytes, 0xFFFE, 0xE000, 0xFFFFFFFF);
    return bytes + nested(10000);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void measure(const char* name, const std::string& bytes, size_t objects, bool parse, bool explicitVr = false)
{
    const auto followStart = Clock::now();
    DataSetStructure structure(explicitVr ? DataSetStructure::Encoding::ExplicitLittle
                                          : DataSetStructure::Encoding::ImplicitLittle);
    structure.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const double followSeconds = secondsSince(followStart);
    const std::string verdict = structure.fault() == DataSetStructure::Fault::None
        ? "parsed estimate " + std::to_string(structure.parsedBytes() / (1024 * 1024)) + " MiB"
        : DataSetStructure::faultText(structure.fault());
    if (!parse) {
        std::printf("| %s | %.1f MiB | not parsed (the parser would crash or take too long) | - | %.3f s | %s |\n",
                    name, double(bytes.size()) / 1048576.0, followSeconds, verdict.c_str());
        return;
    }
    const size_t before = heapInUse();
    const auto parseStart = Clock::now();
    auto dataset = std::make_unique<DcmDataset>();
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.data(), offile_off_t(bytes.size()));
    stream.setEos();
    dataset->transferInit();
    const OFCondition status = dataset->read(stream, explicitVr ? EXS_LittleEndianExplicit : EXS_LittleEndianImplicit);
    dataset->transferEnd();
    const double parseSeconds = secondsSince(parseStart);
    const size_t held = heapInUse() - before;
    std::printf("| %s | %.1f MiB | %s: %.0f MiB held, %.0f bytes an element or item | %.2f s | %.3f s | %s |\n", name,
                double(bytes.size()) / 1048576.0, status.text(), double(held) / 1048576.0,
                double(held) / double(objects), parseSeconds, followSeconds, verdict.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t count = argc > 1 ? std::stoul(argv[1]) : 1000000;
    // As in the server: DCMTK's warnings about each odd element would cost more than the parse.
    OFLog::configure(OFLogger::OFF_LOG_LEVEL);
    std::printf("| shape | bytes | DCMTK's parse | parse time | follower's time | follower's verdict |\n"
                "|---|---|---|---|---|---|\n");
    measure("empty elements, ascending", emptyElements(count, false), count, true);
    measure("empty elements, ascending, explicit VR UN", emptyExplicitElements(count), count, true, true);
    measure("empty elements, ascending, explicit VR UN: 3,000,000", emptyExplicitElements(3000000), 0, false, true);
    measure("empty items in one sequence", emptyItems(count), count + 1, true);
    for (const size_t descending : {size_t(16384), size_t(32768), size_t(65536)})
        measure(("empty elements, descending: " + std::to_string(descending)).c_str(), emptyElements(descending, true),
                descending, true);
    measure("empty elements, descending: 4 x 131,072", emptyElements(4 * 131072, true), 0, false);
    measure("nested 10,000 levels", nested(10000), 0, false);
    measure("nested 10,000 levels behind pixel data's fragments", nestedBehindFragments(), 0, false);
    for (const size_t creators : {size_t(2000), size_t(4000), size_t(8000)})
        measure(("private creators then elements of none: 2 x " + std::to_string(creators)).c_str(),
                creatorsThenStrangers(creators), 2 * creators, true);
    measure("a creator as the largest tag, then 10,000 elements below it", creatorThenElementsBelow(10000), 10001,
            true);
    measure("a creator as the largest tag, then 100,000 elements below it", creatorThenElementsBelow(100000), 0, false);
    for (const size_t creatorBytes : {size_t(64 * 1024), size_t(1024 * 1024)})
        measure(
            ("a creator of " + std::to_string(creatorBytes / 1024) + " KiB, then 256 elements of its block").c_str(),
            longCreator(creatorBytes), 257, true);
    for (const size_t lookUps : {size_t(5000), size_t(10000), size_t(20000)})
        measure(("pixel padding values after as many elements: 2 x " + std::to_string(lookUps)).c_str(),
                repeatedVrLookUps(lookUps), lookUps + 1, true);
    return 0;
}
