#include "UpperLayerBytes.h"

#include "core/LargeStackCall.h"
#include "dimse/ReceivedDataSet.h"

#include "dcmtk/dcmdata/dcistrmb.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace UpperLayerBytes;

// Sequences of defined length, each in the one item of the one above, implicit VR: the fewest
// bytes a level of nesting can take.
QByteArray densestNesting(int levels)
{
    constexpr quint32 levelBytes = 16;
    QByteArray nested;
    for (quint32 inside = quint32(levels) - 1; nested.size() < levels * int(levelBytes); --inside) {
        nested += implicitElement(0x0040, 0xA730, {}, 8 + levelBytes * inside)
            + implicitElement(0xFFFE, 0xE000, {}, levelBytes * inside);
    }
    return nested;
}

}  // namespace

// DCMTK parses and deletes a data set nested as deeply as its bytes allow (20,000 levels, some
// 30 MB of stack: far past a thread's usual 8 MiB) on the stack its length is given.
TEST(ReceivedDataSet, TheDeepestNestingItsBytesHoldIsParsedAndDeletedOnItsStack)
{
    const QByteArray bytes = densestNesting(20000);
    std::unique_ptr<DcmDataset> dataset = std::make_unique<DcmDataset>();
    OFCondition parsed = EC_IllegalCall;
    int depth = 0;
    const int ran = LargeStackCall::run(Dicom::ReceivedDataSet::stackBytesFor(uint64_t(bytes.size())), [&] {
        DcmInputBufferStream stream;
        stream.setBuffer(bytes.constData(), offile_off_t(bytes.size()));
        stream.setEos();
        dataset->transferInit();
        parsed = dataset->read(stream, EXS_LittleEndianImplicit);
        dataset->transferEnd();
        stream.releaseBuffer();
        for (DcmItem* item = dataset.get(); item != nullptr; ++depth) {
            DcmItem* inner = nullptr;
            item = item->findAndGetSequenceItem(DcmTagKey(0x0040, 0xA730), inner, 0).good() ? inner : nullptr;
        }
        dataset.reset();
    });
    ASSERT_EQ(ran, 0);
    EXPECT_TRUE(parsed.good()) << parsed.text();
    EXPECT_EQ(depth, 20001);
}
