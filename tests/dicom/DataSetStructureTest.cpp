/*
 * Builds DICOM byte streams by hand and checks which ones the structure follower refuses, how much
 * memory it says the parser would need for them, and whether it finds the same elements and items
 * as DCMTK. The builders stack: numbers make headers, headers make elements, and elements go into
 * items and sequences nested as deep as a test asks. A test typically passes the bytes through
 * fed() and then compares the fault, the parsed bytes or the extent. Lengths can be given apart
 * from values, which allows headers that announce more than follows. The last tests put such
 * shapes through the check of whole files.
 */
#include "dicom/io/DataSetStructure.h"
#include "dicom/io/DicomFileStructure.h"
#include "support/StructureCases.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcstack.h"
#include "dcmtk/dcmdata/dcvr.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

// Named, so that a unity batch of other tests with helpers of the same names compiles.
namespace dataSetStructureTest {

using Encoding = DataSetStructure::Encoding;
using Fault = DataSetStructure::Fault;

// A length field of all ones says that a delimiter marks the end of the value instead of a count,
// so whoever builds such a header must also append the delimiter.
constexpr uint32_t undefined = 0xFFFFFFFF;

// Appends the lowest byte first: little(0x0102, 2) gives 02 01. A value wider than `bytes` loses
// its high bits without notice, so little(0x12345, 2) gives 45 23.
QByteArray little(uint32_t value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// Runs from the highest kept byte down, so big(0x0102, 2) gives 01 02. The element builders below
// write little endian, so a big-endian set has to be put together from these pieces.
QByteArray big(uint32_t value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// Group and element are two 16-bit numbers, each with its own byte order: (0040,A730) becomes 40
// 00 30 A7, not one swapped 32-bit number.
QByteArray tag(uint16_t group, uint16_t element)
{
    return little(group, 2) + little(element, 2);
}

// `length` is written as given and not compared with the value, which lets a test announce an
// undefined length or more bytes than follow. The header is 8 bytes, a tag and a 4-byte length,
// with no VR between them.
QByteArray implicitElement(uint16_t group, uint16_t element, const QByteArray& value, uint32_t length)
{
    return tag(group, element) + little(length, 4) + value;
}

// An empty value gives a bare 8-byte header with length zero, which is also how the item and
// sequence delimiters are made.
QByteArray implicitElement(uint16_t group, uint16_t element, const QByteArray& value = {})
{
    return implicitElement(group, element, value, uint32_t(value.size()));
}

// Asks DCMTK itself, so that the header written for a VR, even an unknown one such as XX, has the
// length field DCMTK expects.
bool longLengthVr(const char* vr)
{
    return DcmVR(vr).usesExtendedLengthEncoding();
}

// The VR picks the header: 12 bytes with two reserved bytes and a 4-byte length, or 8 bytes with a
// 2-byte length. The short form keeps the low 16 bits of `length`, so a value of 65,536 bytes or
// more needs a VR with the long form. `vr` must point to at least two characters.
QByteArray explicitElement(uint16_t group, uint16_t element, const char* vr, const QByteArray& value, uint32_t length)
{
    const QByteArray head = tag(group, element) + QByteArray(vr, 2);
    if (longLengthVr(vr))
        return head + little(0, 2) + little(length, 4) + value;
    return head + little(length, 2) + value;
}

QByteArray explicitElement(uint16_t group, uint16_t element, const char* vr, const QByteArray& value = {})
{
    return explicitElement(group, element, vr, value, uint32_t(value.size()));
}

// The item opens with an undefined length, so (FFFE,E00D) has to close it. Item tags and
// delimiters carry no VR in explicit sets either, which is why the implicit builder serves both
// encodings.
QByteArray item(const QByteArray& content)
{
    return implicitElement(0xFFFE, 0xE000, {}, undefined) + content + implicitElement(0xFFFE, 0xE00D);
}

// The header is explicit, so the result fits explicit little-endian sets and not implicit ones.
// `items` must already consist of whole items, since nothing is wrapped here.
QByteArray undefinedSequence(const QByteArray& items)
{
    return explicitElement(0x0040, 0xA730, "SQ", {}, undefined) + items + implicitElement(0xFFFE, 0xE0DD);
}

// Content sequences nested `levels` deep, each holding one item, as a structured report's tree.
QByteArray nested(int levels)
{
    // Built from the inside out: each round wraps what is there, so nested(2) is a UI element
    // followed by SQ, item, SQ, item and CS. The UI element stands before the tree and adds no
    // depth.
    QByteArray inner = explicitElement(0x0040, 0xA010, "CS", "CONTAINS");
    for (int level = 0; level < levels; ++level)
        inner = undefinedSequence(item(inner));
    return explicitElement(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.88.11") + inner;
}

// `count` empty private elements, their tags going up or down.
QByteArray emptyElements(int count, bool descending)
{
    QByteArray bytes;
    // Each element takes 8 bytes: the tag, LO and a 2-byte length of zero.
    bytes.reserve(count * 8);
    for (int i = 0; i < count; ++i) {
        // A group takes 0xF000 (61,440) elements, from 1000 to FFFF, before the next odd group
        // begins: index 61,440 becomes (000B,1000). Going down yields the same tags from the last
        // index to the first.
        const int index = descending ? count - 1 - i : i;
        bytes += explicitElement(uint16_t(0x0009 + 2 * (index / 0xF000)), uint16_t(0x1000 + index % 0xF000), "LO");
    }
    return bytes;
}

// Hands back the structure it was given, so that a test can feed and query in one expression. A
// further call continues the same stream where the last bytes ended.
DataSetStructure& fed(DataSetStructure& structure, const QByteArray& bytes)
{
    structure.feed(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
    return structure;
}

// How many elements and items DCMTK made of the set.
uint64_t dcmtkObjects(const QByteArray& bytes, E_TransferSyntax syntax)
{
    DcmDataset dataset;
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.constData(), offile_off_t(bytes.size()));
    // The buffer is the whole input. Without this end mark DCMTK would ask for more data when the
    // buffer runs out instead of completing the read.
    stream.setEos();
    dataset.transferInit();
    EXPECT_TRUE(dataset.read(stream, syntax).good());
    dataset.transferEnd();
    uint64_t objects = 0;
    DcmStack stack;
    // OFTrue makes the walk go down into sequences, so nested elements and items are counted
    // beside those of the top level.
    while (dataset.nextObject(stack, OFTrue).good())
        ++objects;
    return objects;
}

// One input and the fault expected of it. `bytes` is a function so that large inputs are built
// when their test runs, not while tests are registered. `name` becomes part of the test's name, so
// it must be unique in its suite and made of letters, digits or underscores.
struct ShapeCase {
    const char* name;
    Encoding encoding;
    std::function<QByteArray()> bytes;
    Fault fault;
};

class DataSetShapes : public testing::TestWithParam<ShapeCase> { };

TEST_P(DataSetShapes, AreRefusedOnlyWhenTheParserCouldNotBearThem)
{
    const QByteArray bytes = GetParam().bytes();
    DataSetStructure whole(GetParam().encoding);
    fed(whole, bytes);
    EXPECT_EQ(whole.fault(), GetParam().fault);
    // Followed in reads of any size, the same.
    DataSetStructure pieces(GetParam().encoding);
    // Seven is less than the shortest header of 8 bytes, so no header arrives in one piece and the
    // follower has to carry its state from feed to feed. The last piece may be shorter, as mid()
    // stops at the end.
    for (int at = 0; at < bytes.size(); at += 7)
        fed(pieces, bytes.mid(at, 7));
    EXPECT_EQ(pieces.fault(), GetParam().fault);
    EXPECT_EQ(pieces.parsedBytes(), whole.parsedBytes());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataSetShapes,
    testing::Values(
        ShapeCase{"reportFortyLevelsDeep", Encoding::ExplicitLittle, [] { return nested(40); }, Fault::None},
        ShapeCase{"atTheBound", Encoding::ExplicitLittle, [] { return nested(128); }, Fault::None},
        ShapeCase{"pastTheBound", Encoding::ExplicitLittle, [] { return nested(129); }, Fault::TooDeep},
        ShapeCase{"tenThousandLevels", Encoding::ExplicitLittle, [] { return nested(10000); }, Fault::TooDeep},
        ShapeCase{"definedLengthLevels", Encoding::ImplicitLittle,
                  [] {
                      // Each round adds a sequence header and an item header, 16 bytes, with
                      // counted lengths. The 200 rounds give 3,200 bytes without a single
                      // delimiter, so the depth has to come from the lengths.
                      QByteArray inner;
                      for (int level = 0; level < 200; ++level)
                          inner = implicitElement(0x0040, 0xA730, implicitElement(0xFFFE, 0xE000, inner));
                      return inner;
                  },
                  Fault::TooDeep},
        ShapeCase{"unknownValuesNestedInImplicitItems", Encoding::ExplicitLittle,
                  [] {
                      // The outermost UN header is explicit but everything inside is implicit VR,
                      // so the follower must change encoding at the first level to see the depth
                      // at all.
                      QByteArray inner;
                      for (int level = 0; level < 200; ++level)
                          inner = implicitElement(0x0009, 0x1010, item(inner), undefined)
                              + implicitElement(0xFFFE, 0xE0DD);
                      return explicitElement(0x0009, 0x1010, "UN", {}, undefined) + item(inner)
                          + implicitElement(0xFFFE, 0xE0DD);
                  },
                  Fault::TooDeep},
        ShapeCase{"ascendingElements", Encoding::ExplicitLittle, [] { return emptyElements(131072, false); },
                  Fault::None},
        ShapeCase{"descendingElements", Encoding::ExplicitLittle, [] { return emptyElements(131072, true); },
                  Fault::OutOfOrder},
        ShapeCase{"aFewElementsOutOfOrder", Encoding::ExplicitLittle,
                  [] {
                      // Ten elements of group 0008 come after 300 of group 0009. Each is lower
                      // than tags already read, but so few are tolerated: the order alone is no
                      // reason to refuse a set.
                      QByteArray bytes = emptyElements(300, false);
                      for (int i = 0; i < 10; ++i)
                          bytes += explicitElement(0x0008, uint16_t(0x0100 + i), "SH");
                      return bytes;
                  },
                  Fault::None}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(DataSetStructure, DescendingTagsAreRefusedInAFractionOfTheTimeTheParserWouldTake)
{
    // These are 524,288 elements of 8 bytes, 4 MiB in all, built before the clock starts so that
    // only the follower is timed.
    const QByteArray bytes = emptyElements(4 * 131072, true);
    const auto start = std::chrono::steady_clock::now();
    DataSetStructure structure(Encoding::ExplicitLittle);
    fed(structure, bytes);
    EXPECT_EQ(structure.fault(), Fault::OutOfOrder);
    // The parser would take hours; the follower stops after some thousands of elements.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(DataSetStructure, CountsEveryElementAndItemAsTheParserHoldsThem)
{
    const QByteArray bytes = emptyElements(100000, false);
    DataSetStructure structure(Encoding::ExplicitLittle);
    EXPECT_GE(fed(structure, bytes).parsedBytes(), 100000 * DataSetStructure::nodeBytes);
    QByteArray items;
    for (int i = 0; i < 1000; ++i)
        items += implicitElement(0xFFFE, 0xE000);
    DataSetStructure emptyItems(Encoding::ExplicitLittle);
    fed(emptyItems, undefinedSequence(items));
    // The 1,001 nodes are the sequence and its 1,000 empty items. The delimiter that closes the
    // sequence is not an object and must not be counted.
    EXPECT_EQ(emptyItems.parsedBytes(), 1001 * DataSetStructure::nodeBytes);
}

// The encoding is named twice, for the follower and for DCMTK. Both must mean the same one, or the
// two counts cannot be compared.
struct ReadCase {
    const char* name;
    Encoding encoding;
    E_TransferSyntax syntax;
    std::function<QByteArray()> bytes;
};

class ReadAsTheParser : public testing::TestWithParam<ReadCase> { };

// The follower finds the elements and items DCMTK makes of the set: it read every header with
// DCMTK's lengths.
TEST_P(ReadAsTheParser, FindsTheObjectsTheParserMakes)
{
    const QByteArray bytes = GetParam().bytes();
    DataSetStructure structure(GetParam().encoding);
    ASSERT_EQ(fed(structure, bytes).fault(), Fault::None);
    // Whole-number division drops value bytes counted beside the nodes, which works while they add
    // up to less than one node, so new cases should keep their values short. For nestedExplicit
    // the count is 26: two plain elements, 12 sequences and 12 items.
    EXPECT_EQ(structure.parsedBytes() / DataSetStructure::nodeBytes, dcmtkObjects(bytes, GetParam().syntax));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAsTheParser,
    testing::Values(
        ReadCase{"nestedExplicit", Encoding::ExplicitLittle, EXS_LittleEndianExplicit, [] { return nested(12); }},
        ReadCase{"definedLengthImplicit", Encoding::ImplicitLittle, EXS_LittleEndianImplicit,
                 [] {
                     // Six objects are expected: the sequence, its two items, the two elements in
                     // the first item, and (0010,0010) behind them. The second item is empty and
                     // still counts.
                     const QByteArray inner = implicitElement(0x0008, 0x1150) + implicitElement(0x0008, 0x1155);
                     return implicitElement(0x0008, 0x1199,
                                            implicitElement(0xFFFE, 0xE000, inner) + implicitElement(0xFFFE, 0xE000))
                         + implicitElement(0x0010, 0x0010);
                 }},
        ReadCase{"unknownOfUndefinedLengthReadInImplicit", Encoding::ExplicitLittle, EXS_LittleEndianExplicit,
                 [] {
                     // Its inner headers read as explicit VR would announce a value of 0x424F bytes.
                     const QByteArray inner = implicitElement(0x0009, 0x1011, QByteArray("OB\0\0", 4))
                         + implicitElement(0x0009, 0x1012, item(implicitElement(0x0010, 0x0020)), undefined)
                         + implicitElement(0xFFFE, 0xE0DD);
                     // After the closing delimiter the reading has to return to explicit VR. Still
                     // read as implicit, the last header's bytes 50 4E 00 00 ("PN" and its length)
                     // would announce a value of 0x4E50, or 20,048, bytes.
                     return explicitElement(0x0009, 0x1010, "UN", {}, undefined) + item(inner)
                         + implicitElement(0xFFFE, 0xE0DD) + explicitElement(0x0010, 0x0010, "PN");
                 }},
        ReadCase{"unknownVrWithALongLength", Encoding::ExplicitLittle, EXS_LittleEndianExplicit,
                 [] {
                     // With a 2-byte length the reserved zeros would pass for the length, and the
                     // next element would seem to begin at 06 00 00 00, as (0006,0000).
                     return explicitElement(0x0009, 0x1010, "XX", QByteArray(6, 'x'))
                         + explicitElement(0x0010, 0x0010, "PN");
                 }},
        ReadCase{"bigEndian", Encoding::ExplicitBig, EXS_BigEndianExplicit,
                 [] {
                     // A sequence of undefined length holds one item of 8 bytes, exactly the
                     // header of the empty UI element inside it. The item's length is counted, so
                     // it has no delimiter of its own; (FFFE,E0DD) closes the sequence before the
                     // PN element.
                     return big(0x0008, 2) + big(0x1115, 2) + "SQ" + big(0, 2) + big(undefined, 4) + big(0xFFFE, 2)
                         + big(0xE000, 2) + big(8, 4) + big(0x0008, 2) + big(0x1155, 2) + "UI" + big(0, 2)
                         + big(0xFFFE, 2) + big(0xE0DD, 2) + big(0, 4) + big(0x0010, 2) + big(0x0010, 2) + "PN"
                         + big(0, 2);
                 }}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(DataSetStructure, LengthsAnnouncedWhereTheParserReadsThemCount)
{
    // An unknown VR of upper-case letters has a 4-byte length; DCMTK would reserve it.
    DataSetStructure unknownVr(Encoding::ExplicitLittle);
    // No value bytes follow the header, so the announced length alone must raise the extent.
    EXPECT_GE(fed(unknownVr, explicitElement(0x0009, 0x1010, "XX", {}, 0xFFFFFFF0)).extent(), 0xFFFFFFF0u);
    // Inside an unknown value of undefined length, headers are implicit VR.
    DataSetStructure insideUnknown(Encoding::ExplicitLittle);
    fed(insideUnknown,
        explicitElement(0x0009, 0x1010, "UN", {}, undefined) + implicitElement(0xFFFE, 0xE000, {}, undefined)
            + implicitElement(0x0009, 0x1011, {}, 0xFFFFFFF0));
    EXPECT_GE(insideUnknown.extent(), 0xFFFFFFF0u);
    // Fragments of encapsulated pixel data are values, not elements.
    DataSetStructure fragments(Encoding::ExplicitLittle);
    // These 8 bytes look like an element header announcing 0xEFBEADDE bytes. Taken for one, they
    // would raise the extent to about 4 billion. The whole input is 12 + 8 + 16 + 8 = 44 bytes,
    // which is why the extent must stay below 100.
    const QByteArray fragment = implicitElement(0x0010, 0x4000, {}, 0xEFBEADDE);
    fed(fragments,
        explicitElement(0x7FE0, 0x0010, "OB", {}, undefined) + implicitElement(0xFFFE, 0xE000)
            + implicitElement(0xFFFE, 0xE000, fragment) + implicitElement(0xFFFE, 0xE0DD));
    EXPECT_EQ(fragments.fault(), Fault::None);
    EXPECT_LT(fragments.extent(), 100u);
}

TEST(DataSetStructure, ACommandElementNamedTwiceIsRefusedAndTheFirstCounts)
{
    DataSetStructure::Options options;
    options.command = true;
    DataSetStructure command(Encoding::ImplicitLittle, options);
    fed(command, implicitElement(0x0000, 0x0100, little(0x0020, 2)));
    // The field is available as soon as its value has been fed, without waiting for the end of the
    // set.
    EXPECT_EQ(command.commandField(), std::optional<uint16_t>(0x0020));
    fed(command, implicitElement(0x0000, 0x0100, little(0x0001, 2)));
    EXPECT_EQ(command.fault(), Fault::RepeatedElement);
    EXPECT_EQ(command.commandField(), std::optional<uint16_t>(0x0020));
}

// Sequences nested `levels` deep in implicit VR, each holding one item.
QByteArray implicitNested(int levels)
{
    // Works from the inside out like nested(), but has no leading element and no VR in its
    // headers. It therefore also fits inside an explicit UN value of undefined length.
    QByteArray inner = implicitElement(0x0040, 0xA010, "CONTAINS");
    for (int level = 0; level < levels; ++level)
        inner = implicitElement(0x0040, 0xA730, item(inner), undefined) + implicitElement(0xFFFE, 0xE0DD);
    return inner;
}

// One fragment of pixel data and the end of its sequence.
QByteArray oneFragment()
{
    // The caller writes the opening header, with an undefined length. The fragment's 4 bytes are
    // shorter than an element header, so a reader that takes the fragment for an item of elements
    // loses its place here.
    return implicitElement(0xFFFE, 0xE000, QByteArray(4, 'f')) + implicitElement(0xFFFE, 0xE0DD);
}

// An item holding sequences nested `levels` deep, of defined lengths, as the value of a sequence of
// defined length.
QByteArray definedNesting(int levels)
{
    // `levels` counts the sequences inside the returned item; the sequence that will hold the item
    // comes on top of them. All lengths are counted, so a reader that skips the value as plain
    // bytes meets no sign of the nesting.
    QByteArray inner;
    for (int level = 0; level < levels; ++level)
        inner = implicitElement(0x0040, 0xA730, implicitElement(0xFFFE, 0xE000, inner));
    return implicitElement(0xFFFE, 0xE000, inner);
}

// The private dictionary's sequence (0009,xx40) of "CARDIO-D.R. 1.0", its value nested 200 levels.
QByteArray cardioSequenceAfter(const QByteArray& creators)
{
    // Element 1040 lies in block 10, which the creator at (0009,0010) reserves. The header has no
    // VR and its length is counted, so just the lookup by creator reveals a sequence. If the
    // creator is not recognised, the 200 levels go by as plain bytes.
    return creators + implicitElement(0x0009, 0x1040, definedNesting(200));
}

// `creators` private creators in odd groups from (0011,0010), then `elements` private elements of
// a block no creator names.
QByteArray creatorsThenStrangers(int creators, int elements)
{
    QByteArray bytes;
    // A group has 240 places for creators, 0010 to 00FF, so the creator with index 240 goes to
    // (0013,0010), and 6,000 creators fill 25 groups.
    for (int i = 0; i < creators; ++i)
        bytes += implicitElement(uint16_t(0x0011 + 2 * (i / 240)), uint16_t(0x0010 + i % 240), "ACME");
    // With 6,000 of each, the input is 120,000 bytes, while a search through all creators for
    // every element would take 36 million steps.
    for (int i = 0; i < elements; ++i)
        bytes += implicitElement(0x7FF1, uint16_t(0x1000 + i));
    return bytes;
}

class ReadAsTheParserOrRefused : public testing::TestWithParam<ShapeCase> { };

// Shapes DCMTK reads otherwise than a follower of its own would: each hides sequences nested 200
// levels deep behind the spot, or costs the parser far more than its size.
TEST_P(ReadAsTheParserOrRefused, RefusesWhatTheParserCouldNotBear)
{
    DataSetStructure structure(GetParam().encoding);
    EXPECT_EQ(fed(structure, GetParam().bytes()).fault(), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAsTheParserOrRefused,
    testing::Values(
        ShapeCase{"pixelDataOfUndefinedLengthInImplicitVr", Encoding::ImplicitLittle,
                  [] {
                      // The fragments have to be followed to their delimiter as pixel data, though
                      // no VR says so. Only then are the headers behind them read in step and the
                      // 200 levels found.
                      return implicitElement(0x7FE0, 0x0010, {}, undefined) + oneFragment()
                          + implicitElement(0x7FE1, 0x0010) + implicitNested(200);
                  },
                  Fault::TooDeep},
        ShapeCase{"theInternalVrPxOnAnyTag", Encoding::ExplicitLittle,
                  [] { return explicitElement(0x0009, 0x1010, "px", {}, undefined) + oneFragment() + nested(200); },
                  Fault::TooDeep},
        ShapeCase{"oxOnPixelData", Encoding::ExplicitLittle,
                  [] {
                      // The undefined length has to be followed as fragments although the VR reads
                      // OX. The deep tree comes behind it in a UN value, whose content is implicit
                      // VR.
                      return explicitElement(0x0008, 0x0016, "UI", "1.2")
                          + explicitElement(0x7FE0, 0x0010, "OX", {}, undefined) + oneFragment()
                          + explicitElement(0x7FE1, 0x1010, "UN", {}, undefined) + item(implicitNested(200))
                          + implicitElement(0xFFFE, 0xE0DD);
                  },
                  Fault::TooDeep},
        ShapeCase{"privatePixelDataInImplicitVr", Encoding::ImplicitLittle,
                  [] {
                      // The creator reserves block 10 of group 7FE1, so it decides how both
                      // (7FE1,1060) and (7FE1,1070) are read: the first holds fragments, the
                      // second the deep sequence.
                      return implicitElement(0x7FE1, 0x0010, "GEMS_Ultrasound_MovieGroup_001")
                          + implicitElement(0x7FE1, 0x1060, {}, undefined) + oneFragment()
                          + implicitElement(0x7FE1, 0x1070, item(implicitNested(200)), undefined)
                          + implicitElement(0xFFFE, 0xE0DD);
                  },
                  Fault::TooDeep},
        ShapeCase{"privatePixelDataAsOb", Encoding::ExplicitLittle,
                  [] {
                      // The same pair of elements in explicit VR. OB with an undefined length is
                      // refused as unreadable under another tag further down; here the creator
                      // makes it fragments, and reading goes on to the deep value.
                      return explicitElement(0x7FE1, 0x0010, "LO", "GEMS_Ultrasound_MovieGroup_001")
                          + explicitElement(0x7FE1, 0x1060, "OB", {}, undefined) + oneFragment()
                          + explicitElement(0x7FE1, 0x1070, "UN", {}, undefined) + item(implicitNested(200))
                          + implicitElement(0xFFFE, 0xE0DD);
                  },
                  Fault::TooDeep},
        ShapeCase{"creatorPaddedWithASpace", Encoding::ImplicitLittle,
                  [] { return cardioSequenceAfter(implicitElement(0x0009, 0x0010, "CARDIO-D.R. 1.0 ")); },
                  Fault::TooDeep},
        ShapeCase{"creatorNamedTwiceInABlock", Encoding::ImplicitLittle,
                  [] {
                      // TooDeep is expected, so the first creator keeps the block. Were the second
                      // to replace it, (0009,1040) would no longer be known as a sequence.
                      return cardioSequenceAfter(implicitElement(0x0009, 0x0010, "CARDIO-D.R. 1.0 ")
                                                 + implicitElement(0x0009, 0x0010, "OTHER "));
                  },
                  Fault::TooDeep},
        ShapeCase{"creatorLongerThanALongString", Encoding::ImplicitLittle,
                  [] {
                      // The value is 15 + 101 = 116 characters, more than the 64 an LO value may
                      // have. The name must still match once its padding is ignored.
                      return cardioSequenceAfter(
                          implicitElement(0x0009, 0x0010, "CARDIO-D.R. 1.0" + QByteArray(101, ' ')));
                  },
                  Fault::TooDeep},
        ShapeCase{"creatorPaddedPastTheHeadKept", Encoding::ImplicitLittle,
                  [] {
                      // With 200,001 spaces the name has to be recognised even if just the
                      // beginning of the value is kept.
                      return cardioSequenceAfter(
                          implicitElement(0x0009, 0x0010, "CARDIO-D.R. 1.0" + QByteArray(200001, ' ')));
                  },
                  Fault::TooDeep},
        ShapeCase{"manyCreatorsThenElementsOfNone", Encoding::ImplicitLittle,
                  [] { return creatorsThenStrangers(6000, 6000); }, Fault::SlowLookups},
        ShapeCase{"aVrDecidingElementSoughtAgainAndAgain", Encoding::ImplicitLittle,
                  [] {
                      // The VR of (0028,0106) depends on Pixel Representation, which this set does
                      // not hold. Each of the 6,000 repeats therefore starts a search in vain
                      // among the elements already read.
                      QByteArray bytes;
                      for (int i = 0; i < 6000; ++i)
                          bytes += implicitElement(0x0027, uint16_t(0x1000 + i));
                      for (int i = 0; i < 6000; ++i)
                          bytes += implicitElement(0x0028, 0x0106, little(0, 2));
                      return bytes;
                  },
                  Fault::SlowLookups},
        ShapeCase{"anItemAtTheSetsLevel", Encoding::ExplicitLittle,
                  [] { return implicitElement(0xFFFE, 0xE000, {}, undefined) + nested(200); }, Fault::Unreadable},
        ShapeCase{
            "anElementWhereAnItemBelongs", Encoding::ExplicitLittle,
            [] { return explicitElement(0x0040, 0xA730, "SQ", {}, undefined) + explicitElement(0x0010, 0x0010, "PN"); },
            Fault::Unreadable},
        ShapeCase{"anOtherByteValueOfUndefinedLength", Encoding::ExplicitLittle,
                  [] { return explicitElement(0x0009, 0x1010, "OB", {}, undefined) + item(nested(200)); },
                  Fault::Unreadable},
        ShapeCase{"aValuePastTheEndOfItsItem", Encoding::ImplicitLittle,
                  [] {
                      // The item's length is 8, just the inner header, while that header announces
                      // 64 bytes. They do exist inside the sequence, whose length is 80, but
                      // beyond the item's end, and that is enough to refuse the set.
                      return implicitElement(0x0040, 0xA730,
                                             implicitElement(0xFFFE, 0xE000, implicitElement(0x0010, 0x0010, {}, 64))
                                                 + QByteArray(64, 'x'));
                  },
                  Fault::Unreadable},
        ShapeCase{"realPrivateSequenceUnderAPaddedCreator", Encoding::ImplicitLittle,
                  [] {
                      // The counterpart to the refused cases: the same creator and tag pass when
                      // the nesting is shallow, so it is the depth that is refused and not the
                      // private sequence.
                      return implicitElement(0x0009, 0x0010, "CARDIO-D.R. 1.0 ")
                          + implicitElement(0x0009, 0x1040, definedNesting(3));
                  },
                  Fault::None}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(DataSetStructure, CountsWhatTheParserHoldsOfCreatorsAndDeflatedValues)
{
    // Each private element's tag copies its creator's text.
    QByteArray creatorCopies = implicitElement(0x0009, 0x0010, QByteArray(100000, 'c'));
    // Elements 1000 to 10FF all lie in the creator's block 10, so 256 copies of 100,000 bytes make
    // 25.6 million bytes out of an input of about 102,000.
    for (int i = 0; i < 256; ++i)
        creatorCopies += implicitElement(0x0009, uint16_t(0x1000 + i));
    DataSetStructure copies(Encoding::ImplicitLittle);
    EXPECT_GE(fed(copies, creatorCopies).parsedBytes(), 256u * 100000);
    // After each element out of order, DCMTK enters its list's last element, a creator of 1,000
    // bytes, into its creators again: 100 copies; its elements in order, once.
    const QByteArray largest = implicitElement(0x0011, 0x0010, QByteArray(1000, 'c'));
    QByteArray below;
    for (int i = 0; i < 100; ++i)
        below += implicitElement(0x0009, uint16_t(0x1000 + i));
    DataSetStructure reentered(Encoding::ImplicitLittle);
    EXPECT_GE(fed(reentered, largest + below).parsedBytes(), 100u * 1001);
    // Here the creator has the highest tag and comes last. The limit allows 101 nodes and 3,000
    // bytes, fewer than three copies of the creator's text beyond its own value, where the order
    // above makes 100.
    DataSetStructure inOrder(Encoding::ImplicitLittle);
    EXPECT_LT(fed(inOrder, below + largest).parsedBytes(), 101u * DataSetStructure::nodeBytes + 3000);
    // DCMTK loads a creator's whole value to enter it, from a file too.
    DataSetStructure::Options fromFile;
    // This limits which values count as held in memory. A creator must count in spite of it, and
    // twice: once as the element's value and once as the entry among the creators.
    fromFile.heldValueBytes = DicomFileStructure::loadedValueBytes;
    DataSetStructure longCreator(Encoding::ImplicitLittle, fromFile);
    EXPECT_GE(fed(longCreator, implicitElement(0x0009, 0x0010, QByteArray(100000, 'c'))).parsedBytes(), 2u * 100000);
    // DCMTK loads every value of a deflated set, however long.
    DataSetStructure::Options leftInFile;
    leftInFile.heldValueBytes = DicomFileStructure::loadedValueBytes;
    DataSetStructure inflated(Encoding::DeflatedExplicitLittle, leftInFile);
    fed(inflated, StructureCases::deflated(explicitElement(0x0009, 0x1010, "OB", QByteArray(8 * 1024 * 1024, '\0'))));
    EXPECT_GE(inflated.parsedBytes(), 8u * 1024 * 1024);
    // Fed in one piece, its stream is inflated to its end, past the input's last byte.
    EXPECT_TRUE(inflated.finish());
}

// DCMTK's inflater reads on past the bytes of a deflated set whose stream is cut short (seen: an
// element of 1 GiB made of what it read past them).
TEST(DataSetStructure, ADeflatedSetCutShortIsRefusedOnceItsBytesEnded)
{
    const QByteArray packed = StructureCases::deflated(explicitElement(0x0009, 0x1010, "OB", QByteArray(4096, 'z')));
    DataSetStructure whole(Encoding::DeflatedExplicitLittle);
    fed(whole, packed);
    EXPECT_TRUE(whole.finish());
    DataSetStructure cut(Encoding::DeflatedExplicitLittle);
    fed(cut, packed.left(packed.size() - 4));
    // Nothing is wrong yet when the bytes stop, since more could follow. Just finish() tells the
    // follower that the input is over, so a caller who leaves it out would miss a shortened
    // stream.
    EXPECT_EQ(cut.fault(), Fault::None);
    EXPECT_FALSE(cut.finish());
    EXPECT_EQ(cut.fault(), Fault::Undecodable);
}

TEST(DataSetStructure, EveryDeflatedTransferSyntaxIsInflatedAndAnUnknownOneRefused)
{
    EXPECT_EQ(DataSetStructure::encodingOf("1.2.840.10008.1.2.1.99"), Encoding::DeflatedExplicitLittle);
    EXPECT_EQ(DataSetStructure::encodingOf("1.2.840.10008.1.2.4.95"), Encoding::DeflatedExplicitLittle);
    EXPECT_EQ(DataSetStructure::encodingOf("1.2.840.10008.1.2.4.50"), Encoding::ExplicitLittle);
    EXPECT_EQ(DataSetStructure::encodingOf("1.2.3.4"), Encoding::Unsupported);
    // An unsupported encoding is a fault from construction on, before a byte is fed.
    DataSetStructure unknown(DataSetStructure::encodingOf("1.2.3.4"));
    EXPECT_EQ(unknown.fault(), Fault::Unreadable);
}

TEST(DicomFileStructure, RefusesADeepOrOversizedFileAndPassesARealOne)
{
    QTemporaryDir dir;
    const QString ct = dir.filePath(QStringLiteral("ct.dcm"));
    ASSERT_TRUE(TestDatasets::save(*TestDatasets::ct(), ct));
    // An empty refusal means that the file passes. The path and the byte array are checked
    // separately because check() takes either.
    EXPECT_EQ(DicomFileStructure::check(ct, 1024 * 1024).refusal, QString());
    QFile file(ct);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A data set has no end mark at its top level, so bytes appended to the file simply continue
    // it.
    const QByteArray real = file.readAll();
    EXPECT_EQ(DicomFileStructure::check(real, 1024 * 1024).refusal, QString());
    // The same file with a deep tree or many empty elements after its data set's last element.
    EXPECT_TRUE(DicomFileStructure::check(real + undefinedSequence(item(nested(200))), 1024 * 1024)
                    .refusal.contains(QStringLiteral("nested deeper than 128 levels")));
    // Past a value larger than a read, sought over rather than read, the headers are still followed.
    const QByteArray large = explicitElement(0x7FE1, 0x1010, "OB", QByteArray(3 * 1024 * 1024, 'p'));
    const QString deepAfterLarge = dir.filePath(QStringLiteral("deep.dcm"));
    QFile deep(deepAfterLarge);
    ASSERT_TRUE(deep.open(QIODevice::WriteOnly));
    deep.write(real + large + undefinedSequence(item(nested(200))));
    // Closing writes out what QFile still buffers, so the check that opens the path next sees the
    // whole file.
    deep.close();
    EXPECT_TRUE(
        DicomFileStructure::check(deepAfterLarge, 1024 * 1024).refusal.contains(QStringLiteral("nested deeper")));
    // The 8,000 elements add just 64,000 bytes to the file, but the bound of 1 MiB applies to
    // their size once parsed.
    EXPECT_TRUE(DicomFileStructure::check(real + emptyElements(8000, false), 1024 * 1024)
                    .refusal.contains(QStringLiteral("bytes parsed")));
}

TEST(DicomFileStructure, RealObjectsOfManyItemsPassTheDefaultBoundOfAStoredObject)
{
    // A sequence of 300,000 items of four short elements, as a large real object holds: 1.5 million
    // elements and items in all.
    QByteArray items;
    items.reserve(300000 * 132);
    for (int i = 0; i < 300000; ++i) {
        // The numbers run from 100000 to 399999, six digits each, so all items have the same size.
        const QByteArray number = QByteArray::number(100000 + i);
        items += item(explicitElement(0x0008, 0x1150, "UI", "1.2.840.10008.5.1.4.1.1.2\0")
                      + explicitElement(0x0008, 0x1155, "UI", "1.2.826.0.1.3680043.2.1125.1." + number + "\0")
                      + explicitElement(0x0020, 0x0013, "IS", number) + explicitElement(0x0040, 0xA160, "UT", "ok"));
    }
    const QByteArray dataSet = explicitElement(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.481.3\0")
        + explicitElement(0x0008, 0x1199, "SQ", {}, undefined) + items + implicitElement(0xFFFE, 0xE0DD);
    // 512 MiB shared among 1.5 million objects leaves about 357 bytes for each. A larger node size
    // would make real sets of this kind fail.
    const uint64_t defaultStoredBound = 512ull * 1024 * 1024;
    const DicomFileStructure::Verdict verdict = DicomFileStructure::check(dataSet, defaultStoredBound);
    EXPECT_EQ(verdict.refusal, QString());
    EXPECT_GT(verdict.parsedBytes, 1500000 * DataSetStructure::nodeBytes);
}

}  // namespace dataSetStructureTest
