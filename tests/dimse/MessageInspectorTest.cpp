/*
 * Feeds an association's byte stream to Dicom::MessageInspector and checks which bound, if one is
 * passed, it reports. The inspector first follows the accept through sent(), from which it learns
 * the transfer syntax, then takes the peer's reads through received(). The table of stream cases
 * covers lengths that are only announced, bytes that add up, nesting, deflated data and ambiguous
 * commands, with cases that must pass beside those that must not. A last test sends the shared
 * structure cases as a C-FIND identifier and expects a structural refusal just where the table
 * names one.
 */
#include "UpperLayerBytes.h"

#include "dimse/MessageInspector.h"
#include "support/StructureCases.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace UpperLayerBytes;
using Refusal = Dicom::MessageInspector::Refusal;

// The length DICOM writes when a sequence or item ends at a delimiter instead of after a known
// number of bytes, so a reader has no end to check the inner values against.
constexpr quint32 undefined = 0xFFFFFFFF;
// 65536 bytes for a command set, counted over its fragments and not for each one alone.
constexpr uint64_t commandLimit = 64 * 1024;
constexpr uint64_t dataSetLimit = 1024 * 1024;
// The first bound is on a single PDU, 1 MiB here. The last one, 8 MiB, is on what a data set takes
// once parsed, which many tiny elements reach long before their bytes reach dataSetLimit.
const Dicom::MessageInspector::Limits limits{1024 * 1024, commandLimit, dataSetLimit, 8 * dataSetLimit};

// A request whose data set is given, after its command set.
QByteArray request(quint16 field, const QByteArray& dataSet)
{
    // Both parts are in one buffer, so a case that sends it as one read makes the inspector go
    // from command set to data set inside a single received() call.
    return command(commandSet(field)) + data(dataSet);
}

// The command field decides how the data set is treated: a C-FIND identifier is held to the data
// set bounds, while a C-STORE data set may be longer than them.
constexpr quint16 find = 0x0020;
constexpr quint16 store = 0x0001;
constexpr quint16 echo = 0x0030;

// The trailing space pads the value to 12 bytes, as DICOM values have an even length.
const QByteArray patientName = explicitElement(0x0010, 0x0010, "PN", "Probe^Alice ");

// One row of the table. The reads are a function, so the buffers, some of them megabytes long, are
// built only when their case runs.
struct StreamCase {
    const char* name;
    const char* transferSyntax;
    // The bytes the peer sends after the association was accepted, in the reads given.
    std::function<std::vector<QByteArray>()> reads;
    Refusal refusal;
};

class MessageInspectorStreams : public testing::TestWithParam<StreamCase> { };

TEST_P(MessageInspectorStreams, RefusesWhatPassesABoundAndPassesTheRest)
{
    Dicom::MessageInspector inspector(limits);
    const QByteArray accept = associateAccept(GetParam().transferSyntax);
    // DCMTK writes the accept in pieces of any size; the inspector follows them.
    inspector.sent(accept.constData(), 10);
    // The split after 10 bytes falls behind the 6-byte PDU header but inside the PDU's body, so
    // the inspector must keep its place between two calls. The accept comes before the reads
    // because the data sets are parsed by the syntax it names.
    inspector.sent(accept.constData() + 10, size_t(accept.size() - 10));
    // Once a read is refused, the && keeps later reads from the inspector, as a closed connection
    // would, so refusal() is the reason of the first refusal.
    bool passed = true;
    for (const QByteArray& read : GetParam().reads())
        passed = passed && inspector.received(read.constData(), size_t(read.size()));
    // The two results must agree: received() answers true for the whole stream exactly when the
    // case expects no refusal.
    EXPECT_EQ(passed, GetParam().refusal == Refusal::None);
    EXPECT_EQ(inspector.refusal(), GetParam().refusal);
}

// Implicit VR headers hold tag and length in 8 bytes; explicit ones add a VR, and 12 bytes for
// types such as UT, SQ and OB. The same bytes mean different things under each, so a case names
// its syntax.
const char* const inspectedImplicitLittle = "1.2.840.10008.1.2";
const char* const inspectedExplicitLittle = "1.2.840.10008.1.2.1";
const char* const deflatedLittle = "1.2.840.10008.1.2.1.99";

std::vector<QByteArray> one(const QByteArray& bytes)
{
    return {bytes};
}

// Every byte in a read of its own.
std::vector<QByteArray> byteByByte(const QByteArray& bytes)
{
    // Cuts headers, lengths and values at each possible place, which shows that the inspector's
    // state does not depend on where a read ends.
    std::vector<QByteArray> reads;
    for (const char byte : bytes)
        reads.emplace_back(1, byte);
    return reads;
}

// Passing cases sit close to refused ones: ten thousand attribute tags of 4 bytes make a value of
// 40000 bytes, which still fits the 65536 of a command set. The names become test names, so they
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageInspectorStreams,
    testing::Values(
        StreamCase{"echo", inspectedImplicitLittle, [] { return one(command(commandSet(echo))); }, Refusal::None},
        StreamCase{"findWithIdentifier", inspectedExplicitLittle, [] { return byteByByte(request(find, patientName)); },
                   Refusal::None},
        StreamCase{"commandAnnouncingAlmostFourGiB", inspectedImplicitLittle,
                   [] { return one(command(implicitElement(0x0000, 0x0002, {}, 0xEFBEADDE), false)); },
                   Refusal::Command},
        StreamCase{"commandFragmentsAddingUp", inspectedImplicitLittle,
                   [] {
                       std::vector<QByteArray> reads;
                       // With 8-byte headers, four fragments make 64032 bytes, still under 65536;
                       // the fifth brings 80040 and is refused. No single fragment comes near the
                       // bound.
                       for (int i = 0; i < 5; ++i)
                           reads.push_back(
                               command(implicitElement(0x0000, quint16(0x0902 + i), QByteArray(16000, 'x')), false));
                       return reads;
                   },
                   Refusal::Command},
        StreamCase{
            "nGetNamingTenThousandAttributes", inspectedImplicitLittle,
            [] { return one(command(commandSet(0x0110) + implicitElement(0x0000, 0x1005, QByteArray(40000, 1)))); },
            Refusal::None},
        StreamCase{"pduLongerThanItsBound", inspectedImplicitLittle,
                   [] { return one(QByteArray("\x04\x00", 2) + bigEndian(2 * 1024 * 1024, 4)); }, Refusal::Pdu},
        StreamCase{"identifierValueAnnouncedPastTheLimit", inspectedExplicitLittle,
                   [] { return one(request(find, explicitElement(0x0010, 0x4000, "UT", {}, 300 * 1024 * 1024))); },
                   Refusal::DataSet},
        StreamCase{"identifierSentPastTheLimit", inspectedImplicitLittle,
                   [] {
                       std::vector<QByteArray> reads{command(commandSet(find))};
                       // Each element takes 60008 bytes: 17 of them are 1020136 and fit the
                       // 1048576 allowed, the 18th makes 1080144. The loop sends a few more than
                       // needed.
                       for (int i = 0; i < 20; ++i)
                           reads.push_back(data(implicitElement(0x0010, 0x4000, QByteArray(60000, 'x')), false));
                       return reads;
                   },
                   Refusal::DataSet},
        StreamCase{"valueInsideAnUndefinedLengthSequence", inspectedImplicitLittle,
                   [] {
                       // Neither the sequence nor the item has an end to compare with, so the
                       // announced 2 GiB is judged against the data set limit and not as a broken
                       // structure.
                       return one(request(find,
                                          implicitElement(0x0008, 0x1115, {}, undefined)
                                              + implicitElement(0xFFFE, 0xE000, {}, undefined)
                                              + implicitElement(0x0008, 0x1155, {}, 0x7FFFFFFF)));
                   },
                   Refusal::DataSet},
        StreamCase{"valueInsideADefinedLengthSequence", inspectedExplicitLittle,
                   [] {
                       const QByteArray inner = explicitElement(0x0008, 0x1155, "UT", {}, 0x7FFFFFFF);
                       // The item's length is just the 12 bytes of the inner header, which leaves
                       // no room for the value it announces. The structure is found wrong before
                       // the size matters.
                       const QByteArray itemBytes = implicitElement(0xFFFE, 0xE000, inner);
                       return one(request(find, explicitElement(0x0008, 0x1115, "SQ", itemBytes)));
                   },
                   // A value past the end of its item's defined length: DCMTK's reader fails it.
                   Refusal::Structure},
        StreamCase{"storeDataSetGoesToAFile", inspectedExplicitLittle,
                   [] {
                       std::vector<QByteArray> reads{command(commandSet(store))};
                       reads.push_back(data(explicitElement(0x7FE0, 0x0010, "OB", {}, 0x7FFFFFF0), false));
                       // 40 reads of 60000 bytes are 2400000, well past dataSetLimit, and the
                       // element announces about 2 GiB. It passes, as the limit guards what is
                       // held in memory.
                       for (int i = 0; i < 40; ++i)
                           reads.push_back(data(QByteArray(60000, 'p'), false));
                       return reads;
                   },
                   Refusal::None},
        StreamCase{"encapsulatedFragmentsAreNotElements", inspectedExplicitLittle,
                   [] {
                       // Fragment bytes that read as a header announcing almost 4 GiB.
                       const QByteArray fragment = implicitElement(0x0010, 0x4000, {}, 0xEFBEADDE);
                       // An empty first item, one fragment of 8 bytes and the sequence delimiter.
                       // An inspector that parsed the fragment as an element would refuse the data
                       // set for the length in it.
                       return one(request(
                           find,
                           explicitElement(0x7FE0, 0x0010, "OB", {}, undefined) + implicitElement(0xFFFE, 0xE000, {}, 0)
                               + implicitElement(0xFFFE, 0xE000, fragment) + implicitElement(0xFFFE, 0xE0DD, {}, 0)));
                   },
                   Refusal::None},
        StreamCase{"unknownSequenceInImplicitInsideExplicit", inspectedExplicitLittle,
                   [] {
                       // An implicit VR element whose length reads as "OB" and whose value as a
                       // length of 2 GiB, were it read as explicit VR.
                       const QByteArray value = QByteArray("\xff\xff\xff\x7f", 4) + QByteArray(0x424F - 4, 'u');
                       // The value is 0x424F bytes long, written as 4F 42 00 00: the letters "OB"
                       // and two zero bytes that explicit VR would take as reserved. The next four
                       // bytes would then give 0x7FFFFFFF.
                       const QByteArray inner = implicitElement(0xFFFE, 0xE000, {}, undefined)
                           + implicitElement(0x0009, 0x1011, value) + implicitElement(0xFFFE, 0xE00D, {}, 0)
                           + implicitElement(0xFFFE, 0xE0DD, {}, 0);
                       // An element of VR UN and undefined length holds its items in implicit VR,
                       // even inside an explicit VR data set, so the inspector must switch its
                       // reading here and back again afterwards.
                       return one(request(find, explicitElement(0x0009, 0x1010, "UN", inner, undefined)));
                   },
                   Refusal::None},
        StreamCase{"deflatedIdentifierInflatingPastTheLimit", deflatedLittle,
                   [] {
                       const QByteArray value(2 * 1024 * 1024, 'z');
                       // Two MiB of one letter deflate to a few kilobytes, so the limit can be
                       // passed only by counting the bytes as they come out of inflation.
                       return one(
                           request(find, StructureCases::deflated(explicitElement(0x0010, 0x4000, "UT", value))));
                   },
                   Refusal::DataSet},
        StreamCase{"commandFieldNamedTwice", inspectedImplicitLittle,
                   [] {
                       // DCMTK follows the first (a C-FIND, whose identifier it holds in memory).
                       const QByteArray twice = implicitElement(0x0000, 0x0100, QByteArray("\x20\x00", 2))
                           + implicitElement(0x0000, 0x0100, QByteArray("\x01\x00", 2));
                       // The second field says C-STORE, whose data set is not held to the same
                       // bound. The inspector refuses the command instead of choosing between the
                       // two.
                       return one(command(twice));
                   },
                   Refusal::Structure},
        StreamCase{"identifierNestedTooDeep", inspectedExplicitLittle,
                   [] {
                       QByteArray inner = patientName;
                       // Each level adds 36 bytes, so 10000 levels stay near 360 KB and under the
                       // data set limit: the depth alone must cause the refusal.
                       for (int level = 0; level < 10000; ++level)
                           inner = explicitElement(0x0040, 0xA730, "SQ", {}, undefined)
                               + implicitElement(0xFFFE, 0xE000, {}, undefined) + inner
                               + implicitElement(0xFFFE, 0xE00D, {}, 0) + implicitElement(0xFFFE, 0xE0DD, {}, 0);
                       return one(request(find, inner));
                   },
                   Refusal::Structure},
        StreamCase{"identifierOfEmptyElementsPastItsParsedBound", inspectedImplicitLittle,
                   [] {
                       // 320 KiB as sent, 10 MiB parsed.
                       QByteArray elements;
                       // The tags rise without repeating, from (0009,1000) to (0009,AC3F). With
                       // 40000 elements i / 0xF000 stays 0; a higher count would go on in the next
                       // odd, and so private, group.
                       for (int i = 0; i < 40000; ++i)
                           elements
                               += implicitElement(quint16(0x0009 + 2 * (i / 0xF000)), quint16(0x1000 + i % 0xF000), {});
                       return one(request(find, elements));
                   },
                   Refusal::ParsedDataSet},
        StreamCase{"deflatedIdentifier", deflatedLittle,
                   [] { return one(request(find, StructureCases::deflated(patientName))); }, Refusal::None}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// The structure cases' data sets, each a C-FIND's identifier received into memory: what DCMTK's
// parser could not bear is refused on its structure, a real depth passes.
TEST(MessageInspector, StructureCasesSentAsAnIdentifierAreRefusedOnTheirStructure)
{
    for (const StructureCases::Case& structureCase : StructureCases::table()) {
        // The parsed bounds are the route's own; a file's shape has no data set of its own.
        if (structureCase.whole || structureCase.pastParsedLimit)
            continue;
        // A new inspector for each case, since it follows one association from its accept on and a
        // refusal must not carry over to the next case.
        Dicom::MessageInspector inspector(limits);
        const QByteArray accept = associateAccept(inspectedExplicitLittle);
        inspector.sent(accept.constData(), size_t(accept.size()));
        const QByteArray bytes = request(find, structureCase.appended);
        // The table gives the refusal as text; here only its presence counts, and whichever text
        // it is must show up as Refusal::Structure.
        const bool refused = !structureCase.refusal.isEmpty();
        EXPECT_EQ(inspector.received(bytes.constData(), size_t(bytes.size())), !refused) << structureCase.name;
        EXPECT_EQ(inspector.refusal(), refused ? Refusal::Structure : Refusal::None) << structureCase.name;
    }
}

}  // namespace
