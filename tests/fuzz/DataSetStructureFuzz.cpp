#include "dicom/io/DataSetStructure.h"
#include "dicom/io/DicomFileStructure.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dctagkey.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/oflog/oflog.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <malloc.h>
#include <pthread.h>

// Under AddressSanitizer, the heap is its allocator's.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_ADDRESS_SANITIZER 1
#endif
#ifdef FUZZ_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

// One input through the structure check and DCMTK's parser. The first byte picks how the rest is
// read: a data set in one of the check's four encodings, or a whole file as the server loads one
// (the byte modulo 5), and where a data set's PDVs end (the byte divided by 5: none, or pieces of
// sizes varying with it). A data set is checked as a route receives it, PDV by PDV with decisions
// cached, and again whole without the cache: both must decide alike. DCMTK reads it whole, as a
// data set received into memory is read. Where the check passes the bytes, DCMTK must not build a
// tree nested deeper than the check saw, hold far more than it counted (after its parse, or on its
// heap while it parses, with its creators' copies), or spend far more time than that size allows;
// a disagreement is an abort, which libFuzzer reports. Where the check refuses, nothing is
// compared: refusing is safe.

namespace {

// Small inputs keep any nesting DCMTK can build (some 4,000 levels) far below its stack.
constexpr std::size_t fuzzMaxInput = 64 * 1024;
// DCMTK's parser recurses for each level; on this stack an overflow can't pass for a finding.
constexpr std::size_t fuzzParseStack = std::size_t(256) << 20;
constexpr int fuzzFileMode = 4;
constexpr int fuzzModes = fuzzFileMode + 1;
constexpr std::uint64_t fuzzMiB = 1024 * 1024;
// What DCMTK may hold past the check's count before it matters: per-node sizes vary by class.
constexpr std::uint64_t fuzzHeldSlack = 256 * 1024;
// Parse time allowed: generous, so a sanitizer build on a busy machine does not flag it.
constexpr double fuzzBaseSeconds = 5.0;
constexpr double fuzzSecondsPerMiB = 4.0;

// What the check says of the input, or nothing when it refuses it.
struct CheckCount {
    std::uint64_t parsedBytes = 0;
    int deepest = 0;
};

// What DCMTK built: its objects and values as the check counts them, its sequence levels, its time,
// and what its heap held more at the end of the parse (before the parse's own lists are dropped).
struct ParseCount {
    std::uint64_t heldBytes = 0;
    int deepest = 0;
    double seconds = 0;
    std::uint64_t heapBytes = 0;
};

// Counts the tree DCMTK built. A level is a sequence or a pixel sequence holding items: an empty
// one costs DCMTK no recursion, and the check does not count it when it has no length.
class TreeTally {
public:
    explicit TreeTally(std::uint64_t heldValueBytes) : m_heldValueBytes(heldValueBytes) { }

    void item(DcmItem& item, int depth)
    {
        for (unsigned long i = 0; i < item.card(); ++i)
            element(*item.getElement(i), depth);
    }
    ParseCount count() const { return {m_bytes, m_deepest, 0}; }

private:
    void element(DcmElement& element, int depth)
    {
        // Each private element copies its creator's text into its tag.
        const char* creator = element.getTag().getPrivateCreator();
        m_bytes += DataSetStructure::nodeBytes + (creator ? std::strlen(creator) + 1 : 0);
        if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(&element)) {
            items(*sequence, depth);
            return;
        }
        auto* pixelData = dynamic_cast<DcmPixelData*>(&element);
        DcmPixelSequence* fragments = pixelData ? pixelSequenceOf(*pixelData) : nullptr;
        if (fragments)
            this->fragments(*fragments, depth);
        else
            m_bytes += held(element);
    }

    void items(DcmSequenceOfItems& sequence, int depth)
    {
        if (auto* fragments = dynamic_cast<DcmPixelSequence*>(&sequence)) {
            this->fragments(*fragments, depth);
            return;
        }
        enter(sequence.card(), depth);
        for (unsigned long i = 0; i < sequence.card(); ++i) {
            m_bytes += DataSetStructure::nodeBytes;
            item(*sequence.getItem(i), depth + 1);
        }
    }

    void fragments(DcmPixelSequence& sequence, int depth)
    {
        enter(sequence.card(), depth);
        for (unsigned long i = 0; i < sequence.card(); ++i) {
            DcmPixelItem* fragment = nullptr;
            if (sequence.getItem(fragment, i).good())
                m_bytes += DataSetStructure::nodeBytes + held(*fragment);
        }
    }

    void enter(unsigned long items, int depth)
    {
        if (items > 0)
            m_deepest = std::max(m_deepest, depth + 1);
    }

    static DcmPixelSequence* pixelSequenceOf(DcmPixelData& pixelData)
    {
        E_TransferSyntax syntax = EXS_Unknown;
        const DcmRepresentationParameter* parameter = nullptr;
        pixelData.getCurrentRepresentationKey(syntax, parameter);
        DcmPixelSequence* sequence = nullptr;
        return pixelData.getEncapsulatedRepresentation(syntax, parameter, sequence).good() ? sequence : nullptr;
    }

    // A value DCMTK could not allocate (a header announcing far more than the input holds) is not
    // held.
    std::uint64_t held(const DcmElement& element) const
    {
        const Uint32 length = element.getLengthField();
        if (length == DCM_UndefinedLength || !element.valueLoaded())
            return 0;
        return std::min<std::uint64_t>(length, m_heldValueBytes);
    }

    const std::uint64_t m_heldValueBytes;
    std::uint64_t m_bytes = 0;
    int m_deepest = 0;
};

// A thread whose stack is far larger than any nesting of a small input needs (std::thread can't be
// given a stack size), kept for every input: a thread's start and end cost a sanitizer as much as
// its stack is large.
class LargeStackThread {
public:
    LargeStackThread()
    {
        pthread_attr_t attributes;
        pthread_t thread;
        if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, fuzzParseStack) != 0
            || pthread_create(&thread, &attributes, serve, this) != 0) {
            std::fprintf(stderr, "no thread for the parse\n");
            std::abort();
        }
        pthread_attr_destroy(&attributes);
    }

    void run(const std::function<void()>& work)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_work = &work;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_work == nullptr; });
    }

private:
    static void* serve(void* self)
    {
        static_cast<LargeStackThread*>(self)->serve();
        return nullptr;
    }
    void serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_work != nullptr; });
            (*m_work)();
            m_work = nullptr;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<void()>* m_work = nullptr;
};

void onLargeStack(const std::function<void()>& work)
{
    // Never destroyed: its thread waits to the process's end.
    static LargeStackThread* const thread = new LargeStackThread;
    thread->run(work);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

E_TransferSyntax transferSyntaxOf(DataSetStructure::Encoding encoding)
{
    switch (encoding) {
    case DataSetStructure::Encoding::ImplicitLittle:
        return EXS_LittleEndianImplicit;
    case DataSetStructure::Encoding::ExplicitBig:
        return EXS_BigEndianExplicit;
    case DataSetStructure::Encoding::DeflatedExplicitLittle:
        return EXS_DeflatedLittleEndianExplicit;
    case DataSetStructure::Encoding::ExplicitLittle:
    case DataSetStructure::Encoding::Unsupported:
        break;
    }
    return EXS_LittleEndianExplicit;
}

// The heap's bytes in use, as the sanitizer's allocator or glibc's counts them.
std::uint64_t heapInUse()
{
#ifdef FUZZ_ADDRESS_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The seconds DCMTK's reading of the object from a buffer over the input takes, and what its heap
// grew by.
ParseCount timedRead(const std::uint8_t* data, std::size_t size, DcmObject& object,
                     const std::function<void(DcmInputStream&)>& read)
{
    DcmInputBufferStream stream;
    stream.setBuffer(data, offile_off_t(size));
    stream.setEos();
    const std::uint64_t heapBefore = heapInUse();
    const auto start = std::chrono::steady_clock::now();
    object.transferInit();
    read(stream);
    const std::uint64_t heapAfter = heapInUse();
    object.transferEnd();
    ParseCount parse;
    parse.seconds = secondsSince(start);
    parse.heapBytes = heapAfter > heapBefore ? heapAfter - heapBefore : 0;
    return parse;
}

// DCMTK parses the data set as a peer's message is parsed; every value is loaded.
ParseCount parseDataSet(const std::uint8_t* data, std::size_t size, E_TransferSyntax syntax)
{
    ParseCount parse;
    onLargeStack([&] {
        DcmDataset dataset;
        const ParseCount read = timedRead(data, size, dataset,
                                          [&](DcmInputStream& stream) { dataset.read(stream, syntax, EGL_noChange); });
        TreeTally tally(UINT64_MAX);
        tally.item(dataset, 0);
        parse = tally.count();
        parse.seconds = read.seconds;
        parse.heapBytes = read.heapBytes;
    });
    return parse;
}

// DCMTK parses the file as the server loads a received one held in memory: every value is loaded
// (a stream over memory can't leave one to be read later).
ParseCount parseFile(const std::uint8_t* data, std::size_t size)
{
    ParseCount parse;
    onLargeStack([&] {
        DcmFileFormat file;
        const ParseCount read = timedRead(data, size, file, [&](DcmInputStream& stream) {
            file.readUntilTag(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength, DCM_UndefinedTagKey);
        });
        DcmDataset& dataset = *file.getDataset();
        TreeTally tally(UINT64_MAX);
        // A meta header whose group length covers the file holds the data set's elements.
        tally.item(*file.getMetaInfo(), 0);
        tally.item(dataset, 0);
        parse = tally.count();
        parse.seconds = read.seconds;
        parse.heapBytes = read.heapBytes;
    });
    return parse;
}

// The size of PDV `index` of a data set cut so (cut 0: one PDV): sizes vary from 1 byte to a few
// hundred, so that a PDV ends inside headers, values and delimiters alike.
std::size_t pdvSize(int cut, std::size_t index)
{
    if (cut == 0)
        return SIZE_MAX;
    const std::size_t base = std::size_t(cut) * 3;
    return 1 + (base * (index % 7 + 1) * 13) % (4 * base + 16);
}

// The check as a route runs it, fed PDV by PDV.
bool checkPieces(DataSetStructure& structure, const std::uint8_t* data, std::size_t size, int cut)
{
    for (std::size_t at = 0, index = 0; at < size; ++index) {
        const std::size_t length = std::min(pdvSize(cut, index), size - at);
        if (!structure.feed(data + at, length))
            return false;
        at += length;
    }
    return structure.finish();
}

[[noreturn]] void disagreeWithItself(int mode, std::size_t size, const DataSetStructure& received,
                                     const DataSetStructure& whole)
{
    std::fprintf(stderr,
                 "mode %d, %zu bytes: the check cut in PDVs with its cache found fault %d, %llu bytes, %d levels; "
                 "whole without it fault %d, %llu bytes, %d levels\n",
                 mode, size, int(received.fault()), static_cast<unsigned long long>(received.parsedBytes()),
                 received.deepest(), int(whole.fault()), static_cast<unsigned long long>(whole.parsedBytes()),
                 whole.deepest());
    std::abort();
}

// Cut in PDVs with its decisions cached, and whole without the cache, the check must decide alike.
bool checkDataSet(const std::uint8_t* data, std::size_t size, DataSetStructure::Encoding encoding, int cut,
                  CheckCount& count)
{
    DataSetStructure received(encoding);
    const bool passed = checkPieces(received, data, size, cut);
    DataSetStructure::Options uncached;
    uncached.decisionCache = false;
    DataSetStructure whole(encoding, uncached);
    const bool passedWhole = whole.feed(data, size) && whole.finish();
    if (passed != passedWhole || received.fault() != whole.fault() || received.parsedBytes() != whole.parsedBytes()
        || received.deepest() != whole.deepest())
        disagreeWithItself(int(encoding), size, received, whole);
    if (!passed)
        return false;
    count = {received.parsedBytes(), received.deepest()};
    return true;
}

// A file that passes holds no level past the check's bound.
bool checkFile(const std::uint8_t* data, std::size_t size, CheckCount& count)
{
    const DicomFileStructure::Verdict verdict = DicomFileStructure::check(
        QByteArray(reinterpret_cast<const char*>(data), int(size)), UINT64_MAX, DicomFileStructure::everyValue);
    if (!verdict.refusal.isEmpty())
        return false;
    count = {verdict.parsedBytes, DataSetStructure::maxDepth};
    return true;
}

[[noreturn]] void disagree(int mode, std::size_t size, const char* what, double dcmtk, double check)
{
    std::fprintf(stderr, "mode %d, %zu bytes: DCMTK %s %.0f, the check %.0f\n", mode, size, what, dcmtk, check);
    std::abort();
}

void compare(int mode, std::size_t size, const CheckCount& check, const ParseCount& parse)
{
    if (parse.deepest > check.deepest)
        disagree(mode, size, "nests levels", parse.deepest, check.deepest);
    if (parse.heldBytes > 2 * check.parsedBytes + fuzzHeldSlack)
        disagree(mode, size, "holds bytes", double(parse.heldBytes), double(check.parsedBytes));
    if (parse.heapBytes > 2 * check.parsedBytes + fuzzHeldSlack)
        disagree(mode, size, "holds heap bytes while it parses", double(parse.heapBytes), double(check.parsedBytes));
    const double counted = double(std::max<std::uint64_t>(size, check.parsedBytes)) / fuzzMiB;
    const double allowed = fuzzBaseSeconds + fuzzSecondsPerMiB * counted;
    if (parse.seconds > allowed)
        disagree(mode, size, "takes ms", parse.seconds * 1000, allowed * 1000);
}

// DCMTK's and Qt's warnings on malformed input would drown a run's report.
void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

}  // namespace

// A value's header may announce up to 4 GiB: DCMTK asks for that much and, refused, stops its parse
// (where the check reads that header too, the server's bounds refuse the data set first). A request
// larger than any value a small input can inflate to is refused rather than reported.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

// DCMTK builds its dictionaries and tables once, at their first use: not on an input's heap.
void warmUp()
{
    static const std::uint8_t element[] = {0x08, 0x00, 0x16, 0x00, 'U', 'I', 0x00, 0x00};
    for (E_TransferSyntax syntax :
         {EXS_LittleEndianImplicit, EXS_LittleEndianExplicit, EXS_BigEndianExplicit, EXS_DeflatedLittleEndianExplicit})
        parseDataSet(element, sizeof(element), syntax);
    parseFile(element, sizeof(element));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quieted
        = (OFLog::configure(OFLogger::FATAL_LOG_LEVEL), qInstallMessageHandler(quiet), warmUp(), true);
    (void)quieted;
    if (size < 1 || size > fuzzMaxInput + 1)
        return 0;
    const int mode = data[0] % fuzzModes;
    const int cut = data[0] / fuzzModes;
    const std::uint8_t* set = data + 1;
    const std::size_t setSize = size - 1;
    CheckCount check;
    if (mode == fuzzFileMode) {
        if (checkFile(set, setSize, check))
            compare(mode, setSize, check, parseFile(set, setSize));
        return 0;
    }
    const auto encoding = DataSetStructure::Encoding(mode);
    if (checkDataSet(set, setSize, encoding, cut, check))
        compare(mode, setSize, check, parseDataSet(set, setSize, transferSyntaxOf(encoding)));
    return 0;
}
