// Replays the structure check's differential fuzz target over seed inputs and mutations of them
// made from a fixed seed, so that every build runs the same inputs. `--write-seeds <folder>`
// writes the seeds as files instead, the starting corpus of a coverage-guided fuzzer. The seeds
// are data sets as peers send them, right and wrong, in every encoding, and files as they are
// stored; each begins with the byte that picks its encoding.

#include "FuzzReplay.h"
#include "dicom/io/DataSetStructure.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdicent.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dchashdi.h"
#include "dcmtk/dcmdata/dcvr.h"

#include <QByteArray>
#include <QString>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Encoding = DataSetStructure::Encoding;

constexpr char seedFileMode = 4;
constexpr std::uint32_t seedUndefinedLength = 0xFFFFFFFF;
// Nesting real objects reach, compared by counts; and nesting the check must refuse.
constexpr int seedNesting = 40;
constexpr int seedTooDeep = DataSetStructure::maxDepth + 72;

// Writes elements, items and delimiters in one encoding.
class Encoder {
public:
    explicit Encoder(Encoding encoding)
        : m_implicitVr(encoding == Encoding::ImplicitLittle), m_bigEndian(encoding == Encoding::ExplicitBig)
    {
    }

    Encoder& element(std::uint16_t group, std::uint16_t element, const char* vr, const QByteArray& value)
    {
        header(group, element, vr, std::uint32_t(value.size()));
        m_bytes += value;
        return *this;
    }
    Encoder& open(std::uint16_t group, std::uint16_t element, const char* vr)
    {
        header(group, element, vr, seedUndefinedLength);
        return *this;
    }
    Encoder& item(std::uint32_t length = seedUndefinedLength)
    {
        tag(0xFFFE, 0xE000);
        u32(length);
        return *this;
    }
    Encoder& fragment(const QByteArray& value)
    {
        item(std::uint32_t(value.size()));
        m_bytes += value;
        return *this;
    }
    Encoder& itemEnd()
    {
        tag(0xFFFE, 0xE00D);
        u32(0);
        return *this;
    }
    Encoder& sequenceEnd()
    {
        tag(0xFFFE, 0xE0DD);
        u32(0);
        return *this;
    }
    Encoder& raw(const QByteArray& bytes)
    {
        m_bytes += bytes;
        return *this;
    }
    const QByteArray& bytes() const { return m_bytes; }

private:
    void header(std::uint16_t group, std::uint16_t element, const char* vr, std::uint32_t length)
    {
        tag(group, element);
        if (m_implicitVr) {
            u32(length);
            return;
        }
        m_bytes.append(vr, 2);
        const char name[3] = {vr[0], vr[1], '\0'};
        if (!DcmVR(name).usesExtendedLengthEncoding()) {
            u16(std::uint16_t(length));
            return;
        }
        u16(0);
        u32(length);
    }
    void tag(std::uint16_t group, std::uint16_t element)
    {
        u16(group);
        u16(element);
    }
    void u16(std::uint16_t value)
    {
        const char high = char(value >> 8);
        const char low = char(value & 0xFF);
        m_bytes += m_bigEndian ? high : low;
        m_bytes += m_bigEndian ? low : high;
    }
    void u32(std::uint32_t value)
    {
        u16(std::uint16_t(m_bigEndian ? value >> 16 : value & 0xFFFF));
        u16(std::uint16_t(m_bigEndian ? value & 0xFFFF : value >> 16));
    }

    const bool m_implicitVr;
    const bool m_bigEndian;
    QByteArray m_bytes;
};

// A text value padded to even length with a space, a UID's with a zero byte.
QByteArray text(const QByteArray& value)
{
    return value.size() % 2 ? value + ' ' : value;
}

QByteArray uid(const QByteArray& value)
{
    return value.size() % 2 ? value + '\0' : value;
}

// Sequences nested the given levels, the outermost under the tag, a name in the innermost item.
// An item delimiter may be left out at one level, as some encoders do.
Encoder& nest(Encoder& encoder, int levels, std::uint16_t group, std::uint16_t element, int levelWithoutDelimiter = -1)
{
    for (int level = 0; level < levels; ++level) {
        encoder.open(level == 0 ? group : 0x0040, level == 0 ? element : 0xA730, "SQ").item();
    }
    encoder.element(0x0010, 0x0010, "PN", text("NEST^ED"));
    for (int level = levels - 1; level >= 0; --level) {
        if (level != levelWithoutDelimiter)
            encoder.itemEnd();
        encoder.sequenceEnd();
    }
    return encoder;
}

QByteArray nested(Encoding encoding, int levels, int levelWithoutDelimiter = -1)
{
    Encoder encoder(encoding);
    encoder.element(0x0008, 0x0016, "UI", uid("1.2.840.10008.5.1.4.1.1.88.33"));
    return nest(encoder, levels, 0x0040, 0xA730, levelWithoutDelimiter).bytes();
}

QByteArray deflated(const QByteArray& bytes)
{
    z_stream stream = {};
    // A deflated data set is a raw deflate stream, without zlib's header.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Where a meta header's group length ends it: where it does, after its first element, or at the
// end of the file.
enum class GroupLength { Exact, Early, WholeFile };

// A file of the preamble, a meta header naming the transfer syntax (its value as given, under the
// VR given), and the data set.
QByteArray file(const QByteArray& transferSyntax, const QByteArray& dataSet,
                GroupLength groupLength = GroupLength::Exact, const char* syntaxVr = "UI")
{
    Encoder meta(Encoding::ExplicitLittle);
    meta.element(0x0002, 0x0001, "OB", QByteArray("\0\1", 2))
        .element(0x0002, 0x0002, "UI", uid("1.2.840.10008.5.1.4.1.1.7"))
        .element(0x0002, 0x0003, "UI", uid("1.2.826.0.1.3680043.8.1055.1"))
        .element(0x0002, 0x0010, syntaxVr, transferSyntax.size() % 2 ? transferSyntax + '\0' : transferSyntax);
    const std::uint32_t lengths[]
        = {std::uint32_t(meta.bytes().size()), 14, std::uint32_t(meta.bytes().size() + dataSet.size())};
    const std::uint32_t length = lengths[int(groupLength)];
    const QByteArray lengthValue(reinterpret_cast<const char*>(&length), 4);
    Encoder head(Encoding::ExplicitLittle);
    head.raw(QByteArray(128, '\0') + "DICM").element(0x0002, 0x0000, "UL", lengthValue);
    return head.raw(meta.bytes()).raw(dataSet).bytes();
}

const char* const implicitLittle = "1.2.840.10008.1.2";
const char* const explicitLittle = "1.2.840.10008.1.2.1";
const char* const deflatedLittle = "1.2.840.10008.1.2.1.99";

// The bytes of a sequence delimiter: in a fragment, the check reading it as an element header loses
// its way.
QByteArray delimiterBytes(Encoding encoding)
{
    return Encoder(encoding).sequenceEnd().bytes();
}

// A value of undefined length holding one fragment, then nesting under a private tag that
// follows it.
QByteArray fragmentsThenNesting(Encoding encoding, const QByteArray& head, std::uint16_t group, std::uint16_t element,
                                const char* vr)
{
    Encoder encoder(encoding);
    encoder.raw(head).open(group, element, vr).fragment(delimiterBytes(encoding)).sequenceEnd();
    return nest(encoder, seedNesting, 0x7FF1, 0x1010).bytes();
}

// A private tag DCMTK's private dictionary lists with the VR: its creator and its element in the
// first block.
struct PrivateTag {
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    QByteArray creator;
};

PrivateTag privateTagOf(DcmEVR vr)
{
    DcmDataDictionary& dictionary = dcmDataDict.wrlock();
    PrivateTag found;
    for (auto entry = dictionary.normalBegin(); entry != dictionary.normalEnd() && found.creator.isEmpty(); ++entry) {
        const DcmDictEntry& e = **entry;
        if (e.getPrivateCreator() && e.getEVR() == vr && !e.isRepeating())
            found = {e.getGroup(), std::uint16_t(e.getElement() < 0x100 ? 0x1000 | e.getElement() : e.getElement()),
                     e.getPrivateCreator()};
    }
    dcmDataDict.wrunlock();
    return found;
}

Encoder& creatorElement(Encoder& encoder, const PrivateTag& tag, const QByteArray& creator)
{
    return encoder.element(tag.group, tag.element >> 8, "LO", creator);
}

// A private element the private dictionary lists as pixel data, of undefined length, in implicit
// VR or explicit OB.
QByteArray privatePixelData(Encoding encoding)
{
    const PrivateTag tag = privateTagOf(EVR_px);
    Encoder creator(encoding);
    const QByteArray head = creatorElement(creator, tag, text(tag.creator)).bytes();
    return fragmentsThenNesting(encoding, head, tag.group, tag.element, "OB");
}

// Private creators as DCMTK matches them and the check may not.
enum class Creator { Padded, NamedTwice, Long };

// A private sequence of defined length, in implicit VR, under a creator written so, holding nesting.
QByteArray privateSequence(Creator written)
{
    const PrivateTag tag = privateTagOf(EVR_SQ);
    Encoder encoder(Encoding::ImplicitLittle);
    if (written == Creator::Padded)
        creatorElement(encoder, tag, tag.creator + (tag.creator.size() % 2 ? " " : "  "));
    if (written == Creator::NamedTwice)
        creatorElement(creatorElement(encoder, tag, text(tag.creator)), tag, text("SOMEONE ELSE"));
    if (written == Creator::Long)
        creatorElement(encoder, tag, tag.creator + QByteArray(66 - tag.creator.size(), ' '));
    Encoder items(Encoding::ImplicitLittle);
    nest(items.item(), seedNesting, 0x0040, 0xA730).itemEnd();
    return encoder.element(tag.group, tag.element, "SQ", items.bytes()).bytes();
}

// A value of unknown VR and undefined length: DCMTK reads its items in implicit VR.
QByteArray unknownValue(Encoding encoding)
{
    Encoder items(Encoding::ImplicitLittle);
    nest(items.item(), 10, 0x0040, 0xA730).itemEnd().sequenceEnd();
    return Encoder(encoding).open(0x0011, 0x1010, "UN").raw(items.bytes()).bytes();
}

QByteArray encapsulatedPixelData()
{
    Encoder encoder(Encoding::ExplicitLittle);
    encoder.element(0x0028, 0x0010, "US", QByteArray("\x00\x02", 2)).open(0x7FE0, 0x0010, "OB");
    return encoder.fragment(QByteArray()).fragment("\xFF\xD8\xFF\xE0JPEG\xFF\xD9").sequenceEnd().bytes();
}

// Private creators of the given length, then empty elements in each of their blocks: DCMTK copies
// the creator's text into each.
QByteArray longCreators(int creators, int creatorBytes, int elementsEach)
{
    Encoder encoder(Encoding::ImplicitLittle);
    for (int block = 0; block < creators; ++block)
        encoder.element(0x0009, std::uint16_t(0x0010 + block), "LO", QByteArray(creatorBytes, 'A' + char(block)));
    for (int block = 0; block < creators; ++block) {
        for (int element = 0; element < elementsEach; ++element)
            encoder.element(0x0009, std::uint16_t(((0x10 + block) << 8) | element), "UN", QByteArray());
    }
    return encoder.bytes();
}

// Many private creators, then many private elements of blocks without one: DCMTK searches the
// creators for each.
QByteArray elementsWithoutCreators(int creatorGroups, int elements)
{
    Encoder encoder(Encoding::ImplicitLittle);
    for (int group = 0; group < creatorGroups; ++group) {
        for (int block = 0x10; block <= 0xFF; ++block)
            encoder.element(std::uint16_t(0x0009 + 2 * group), std::uint16_t(block), "LO", "AB");
    }
    for (int element = 0; element < elements; ++element)
        encoder.element(0x1001, std::uint16_t(0x1000 + element), "UN", QByteArray());
    return encoder.bytes();
}

// (0028,0106), whose VR DCMTK looks up in the item, repeated after many elements.
QByteArray repeatedSmallestPixelValue(int elements, int repeats)
{
    Encoder encoder(Encoding::ImplicitLittle);
    for (int element = 0; element < elements; ++element)
        encoder.element(0x0026, std::uint16_t(0x1000 + element), "UN", QByteArray());
    for (int repeat = 0; repeat < repeats; ++repeat)
        encoder.element(0x0028, 0x0106, "US", QByteArray(2, '\0'));
    return encoder.bytes();
}

// (0040,A730) under the unknown explicit VR "QQ", then a UN of undefined length whose items, in
// implicit VR, hold (0040,A730) of defined length: the dictionary's sequence, nested deep.
QByteArray unknownVrThenImplicitSequence()
{
    Encoder inner(Encoding::ImplicitLittle);
    nest(inner.item(), seedTooDeep, 0x0040, 0xA730).itemEnd();
    Encoder items(Encoding::ImplicitLittle);
    items.item().element(0x0040, 0xA730, "SQ", inner.bytes()).itemEnd().sequenceEnd();
    Encoder encoder(Encoding::ExplicitLittle);
    encoder.element(0x0040, 0xA730, "QQ", QByteArray()).element(0x0011, 0x0010, "LO", text("ACME"));
    return encoder.open(0x0011, 0x1010, "UN").raw(items.bytes()).bytes();
}

// An element named twice, or one out of order, of a value long enough that a PDV may end in it,
// after a creator: DCMTK's cursor rests on the first of the two, or on the list's last element.
QByteArray misplacedElement(bool namedTwice)
{
    Encoder encoder(Encoding::ImplicitLittle);
    encoder.element(0x0009, 0x0010, "LO", text("ACME")).element(0x0010, 0x0010, "PN", text("FIRST^NAME"));
    encoder.element(0x0011, 0x0010, "LO", text("OTHER"));
    if (namedTwice)
        encoder.element(0x0011, 0x0010, "LO", QByteArray(200, 'B'));
    else
        encoder.element(0x0010, 0x0020, "LO", QByteArray(200, 'B'));
    return encoder.element(0x0011, 0x1010, "UN", QByteArray(4, 'x')).bytes();
}

// A creator as the largest tag, then private elements below it of blocks none names: after each,
// DCMTK enters the creator, its list's last element, again (a copy of its text each time), and
// searches all its entries for the next.
QByteArray creatorThenElementsBelow(int creatorBytes, int elements)
{
    Encoder encoder(Encoding::ImplicitLittle);
    encoder.element(0x0009, 0x1000, "UN", QByteArray()).element(0x0011, 0x0010, "LO", QByteArray(creatorBytes, 'C'));
    for (int element = 0; element < elements; ++element)
        encoder.element(0x0009, std::uint16_t(0x1001 + element), "UN", QByteArray());
    return encoder.bytes();
}

// A long creator, then its element named again and again: DCMTK keeps the first, its cursor on it,
// and enters it into its creators again each time.
QByteArray creatorNamedOverAndOver(int creatorBytes, int repeats)
{
    Encoder encoder(Encoding::ImplicitLittle);
    encoder.element(0x0011, 0x0010, "LO", QByteArray(creatorBytes, 'C'));
    for (int repeat = 0; repeat < repeats; ++repeat)
        encoder.element(0x0011, 0x0010, "LO", QByteArray());
    return encoder.bytes();
}

QByteArray largeZeros()
{
    Encoder encoder(Encoding::ExplicitLittle);
    encoder.element(0x0009, 0x0010, "LO", text("ACME"));
    return encoder.element(0x0009, 0x1010, "OB", QByteArray(1 << 20, '\0')).bytes();
}

struct Seed {
    const char* name;
    QByteArray input;
};

QByteArray input(char mode, const QByteArray& bytes)
{
    return mode + bytes;
}

QByteArray input(Encoding encoding, const QByteArray& bytes)
{
    return input(char(encoding), bytes);
}

// A data set cut in PDVs of sizes that vary with `cut` (1-51), as the fuzz target reads it.
QByteArray cutInput(Encoding encoding, int cut, const QByteArray& bytes)
{
    return input(char(int(encoding) + (seedFileMode + 1) * cut), bytes);
}

std::vector<Seed> ordinarySeeds()
{
    const QByteArray nestedLittle = nested(Encoding::ExplicitLittle, seedNesting);
    return {
        {"implicit-nested", input(Encoding::ImplicitLittle, nested(Encoding::ImplicitLittle, seedNesting))},
        {"explicit-nested", input(Encoding::ExplicitLittle, nestedLittle)},
        {"big-endian-nested", input(Encoding::ExplicitBig, nested(Encoding::ExplicitBig, seedNesting))},
        {"deflated-nested", input(Encoding::DeflatedExplicitLittle, deflated(nestedLittle))},
        {"file-nested", input(seedFileMode, file(explicitLittle, nestedLittle))},
        {"file-deflated-nested", input(seedFileMode, file(deflatedLittle, deflated(nestedLittle)))},
        {"implicit-too-deep", input(Encoding::ImplicitLittle, nested(Encoding::ImplicitLittle, seedTooDeep))},
        {"explicit-too-deep", input(Encoding::ExplicitLittle, nested(Encoding::ExplicitLittle, seedTooDeep))},
        {"file-too-deep", input(seedFileMode, file(explicitLittle, nested(Encoding::ExplicitLittle, seedTooDeep)))},
        {"implicit-item-delimiter-missing", input(Encoding::ImplicitLittle, nested(Encoding::ImplicitLittle, 8, 3))},
        {"explicit-item-delimiter-missing", input(Encoding::ExplicitLittle, nested(Encoding::ExplicitLittle, 8, 3))},
        {"encapsulated-pixel-data", input(Encoding::ExplicitLittle, encapsulatedPixelData())},
        {"file-encapsulated-pixel-data", input(seedFileMode, file("1.2.840.10008.1.2.4.50", encapsulatedPixelData()))},
        {"file-without-meta-implicit", input(seedFileMode, nested(Encoding::ImplicitLittle, seedNesting))},
        {"implicit-unknown-undefined-length", input(Encoding::ImplicitLittle, unknownValue(Encoding::ImplicitLittle))},
        {"explicit-un-undefined-length", input(Encoding::ExplicitLittle, unknownValue(Encoding::ExplicitLittle))},
    };
}

// Shapes the check reads otherwise than DCMTK, or counts for less than DCMTK holds and spends.
std::vector<Seed> disagreementSeeds()
{
    // A file that passes is compared with the check's bound, not with what it saw: its nesting goes
    // past the bound.
    const QByteArray deepBig = nested(Encoding::ExplicitBig, seedTooDeep);
    const QByteArray deepLittle = nested(Encoding::ExplicitLittle, seedTooDeep);
    return {
        {"implicit-pixel-data-fragment-then-nesting",
         input(Encoding::ImplicitLittle, fragmentsThenNesting(Encoding::ImplicitLittle, {}, 0x7FE0, 0x0010, "OB"))},
        {"explicit-px-pixel-data",
         input(Encoding::ExplicitLittle, fragmentsThenNesting(Encoding::ExplicitLittle, {}, 0x7FE0, 0x0010, "px"))},
        {"explicit-OX-pixel-data",
         input(Encoding::ExplicitLittle, fragmentsThenNesting(Encoding::ExplicitLittle, {}, 0x7FE0, 0x0010, "OX"))},
        {"explicit-px-other-tag",
         input(Encoding::ExplicitLittle, fragmentsThenNesting(Encoding::ExplicitLittle, {}, 0x0019, 0x1010, "px"))},
        {"big-endian-px-pixel-data",
         input(Encoding::ExplicitBig, fragmentsThenNesting(Encoding::ExplicitBig, {}, 0x7FE0, 0x0010, "px"))},
        {"implicit-private-pixel-data", input(Encoding::ImplicitLittle, privatePixelData(Encoding::ImplicitLittle))},
        {"explicit-private-pixel-data-OB", input(Encoding::ExplicitLittle, privatePixelData(Encoding::ExplicitLittle))},
        {"private-sequence-padded-creator", input(Encoding::ImplicitLittle, privateSequence(Creator::Padded))},
        {"private-sequence-creator-named-twice", input(Encoding::ImplicitLittle, privateSequence(Creator::NamedTwice))},
        {"private-sequence-long-creator", input(Encoding::ImplicitLittle, privateSequence(Creator::Long))},
        {"file-without-meta-big-endian", input(seedFileMode, deepBig)},
        {"file-unknown-transfer-syntax",
         input(seedFileMode, file("1.2.826.0.1.3680043.8.1055.9", nested(Encoding::ImplicitLittle, seedTooDeep)))},
        {"file-meta-length-early", input(seedFileMode, file(implicitLittle, deepLittle, GroupLength::Early))},
        {"file-meta-length-whole-file", input(seedFileMode, file(implicitLittle, deepLittle, GroupLength::WholeFile))},
        {"file-jpip-deflate", input(seedFileMode, file("1.2.840.10008.1.2.4.95", deflated(deepLittle)))},
        {"long-private-creators", input(Encoding::ImplicitLittle, longCreators(4, 8 * 1024, 256))},
        {"elements-without-creators", input(Encoding::ImplicitLittle, elementsWithoutCreators(4, 1500))},
        {"repeated-smallest-pixel-value", input(Encoding::ImplicitLittle, repeatedSmallestPixelValue(1000, 1000))},
        {"deflated-large-zeros", input(Encoding::DeflatedExplicitLittle, deflated(largeZeros()))},
        {"file-deflated-large-zeros", input(seedFileMode, file(deflatedLittle, deflated(largeZeros())))},
        {"explicit-unknown-vr-then-implicit-sequence",
         input(Encoding::ExplicitLittle, unknownVrThenImplicitSequence())},
        {"implicit-named-twice-cut", cutInput(Encoding::ImplicitLittle, 7, misplacedElement(true))},
        {"implicit-out-of-order-cut", cutInput(Encoding::ImplicitLittle, 13, misplacedElement(false))},
        {"explicit-nested-cut", cutInput(Encoding::ExplicitLittle, 2, nested(Encoding::ExplicitLittle, seedNesting))},
        {"file-syntax-two-values-implicit-first",
         input(seedFileMode, file(QByteArray(implicitLittle) + "\\" + explicitLittle, deepLittle))},
        {"file-syntax-two-values-explicit-first",
         input(seedFileMode,
               file(QByteArray(explicitLittle) + "\\1.2.3", nested(Encoding::ImplicitLittle, seedTooDeep)))},
        {"file-syntax-long-string",
         input(seedFileMode,
               file(QByteArray(explicitLittle) + ' ', nested(Encoding::ImplicitLittle, seedTooDeep), GroupLength::Exact,
                    "LO"))},
        {"file-syntax-padded-with-space", input(seedFileMode, file(QByteArray(implicitLittle) + ' ', deepLittle))},
        {"creator-largest-then-elements-below", input(Encoding::ImplicitLittle, creatorThenElementsBelow(4, 2000))},
        {"long-creator-largest-then-elements-below",
         input(Encoding::ImplicitLittle, creatorThenElementsBelow(8 * 1024, 1000))},
        {"long-creator-named-over-and-over", input(Encoding::ImplicitLittle, creatorNamedOverAndOver(8 * 1024, 1000))},
        {"file-long-creator-largest-then-elements-below",
         input(seedFileMode, file(implicitLittle, creatorThenElementsBelow(40 * 1024, 500)))},
    };
}

std::vector<Seed> seeds()
{
    std::vector<Seed> all = ordinarySeeds();
    for (Seed& seed : disagreementSeeds())
        all.push_back(seed);
    return all;
}

using Random = std::mt19937;

int below(int bound, Random& random)
{
    return bound <= 0 ? 0 : std::uniform_int_distribution<int>(0, bound - 1)(random);
}

// Headers that change the nesting, in little endian: an item, its delimiter, a sequence's
// delimiter, a sequence of undefined length in implicit and explicit VR.
QByteArray structureToken(Random& random)
{
    static const QByteArray tokens[] = {
        Encoder(Encoding::ImplicitLittle).item().bytes(),
        Encoder(Encoding::ImplicitLittle).itemEnd().bytes(),
        Encoder(Encoding::ImplicitLittle).sequenceEnd().bytes(),
        Encoder(Encoding::ImplicitLittle).open(0x0040, 0xA730, "SQ").bytes(),
        Encoder(Encoding::ExplicitLittle).open(0x0040, 0xA730, "SQ").bytes(),
    };
    return tokens[below(int(std::size(tokens)), random)];
}

// One change to the input past its mode byte, or to the mode byte itself.
QByteArray mutate(QByteArray input, Random& random)
{
    const int size = input.size();
    if (size < 2)
        return input + structureToken(random);
    switch (below(6, random)) {
    case 0:
        input[1 + below(size - 1, random)] = char(random());
        return input;
    case 1:
        return input.remove(1 + below(size - 1, random), 1 + below(16, random));
    case 2:
        return input.insert(1 + below(size - 1, random), structureToken(random));
    case 3: {
        const int from = 1 + below(size - 1, random);
        return input.insert(1 + below(size - 1, random), input.mid(from, 1 + below(64, random)));
    }
    case 4:
        return input.left(1 + below(size, random));
    default:
        // The mode, and where a data set's PDVs end.
        input[0] = char(random());
        return input;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<FuzzReplay::Seed> all;
    for (const Seed& seed : seeds())
        all.push_back({QString::fromLatin1(seed.name), seed.input});
    return FuzzReplay::main(argc, argv, all, mutate, 20261217, "the check and DCMTK agreed on every input");
}
