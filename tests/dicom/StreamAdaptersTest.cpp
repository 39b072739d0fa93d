#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicom/io/DcmQIODeviceOutputStream.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcostrmb.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

QSharedPointer<QIODevice> openBuffer(const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::ReadOnly)
{
    auto buffer = QSharedPointer<QBuffer>::create();
    buffer->setData(bytes);
    buffer->open(mode);
    return buffer;
}

QByteArray encodeWithAdapter(DcmDataset& dataset)
{
    auto buffer = QSharedPointer<QBuffer>::create();
    buffer->open(QIODevice::WriteOnly);
    {
        DcmQIODeviceOutputStream stream(buffer);
        dataset.transferInit();
        EXPECT_TRUE(dataset.write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr).good());
        dataset.transferEnd();
    }
    return buffer->data();
}

QByteArray encodeWithDcmtk(DcmDataset& dataset)
{
    std::vector<char> bytes(dataset.calcElementLength(EXS_LittleEndianExplicit, EET_ExplicitLength) + 16);
    DcmOutputBufferStream stream(bytes.data(), bytes.size());
    dataset.transferInit();
    EXPECT_TRUE(dataset.write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr).good());
    dataset.transferEnd();
    void* written = nullptr;
    offile_off_t length = 0;
    stream.flushBuffer(written, length);
    return QByteArray(static_cast<const char*>(written), int(length));
}

std::unique_ptr<DcmFileFormat> streamAdaptersTestReadFile(const QSharedPointer<QIODevice>& device, Uint32 maxReadLength)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmQIODeviceInputStream stream(device);
    file->transferInit();
    const OFCondition read = file->read(stream, EXS_Unknown, EGL_noChange, maxReadLength);
    file->transferEnd();
    EXPECT_TRUE(read.good()) << read.text();
    return file;
}

}  // namespace

TEST(StreamAdapters, ProducerBoundsAndPutback)
{
    DcmQIODeviceProducer empty(openBuffer(QByteArray()));
    EXPECT_TRUE(empty.eos());
    EXPECT_EQ(empty.avail(), 0);

    DcmQIODeviceProducer producer(openBuffer("0123456789"));
    char bytes[4] = {};
    EXPECT_EQ(producer.read(bytes, 4), 4);
    EXPECT_EQ(QByteArray(bytes, 4), QByteArray("0123"));
    EXPECT_EQ(producer.skip(100), 6);
    EXPECT_TRUE(producer.eos());
    EXPECT_EQ(producer.avail(), 0);

    producer.putback(10);
    EXPECT_TRUE(producer.good());
    EXPECT_EQ(producer.read(bytes, 2), 2);
    EXPECT_EQ(QByteArray(bytes, 2), QByteArray("01"));

    producer.putback(3);
    EXPECT_FALSE(producer.good());
    EXPECT_STREQ(producer.status().text(), "Parser failure: Putback operation failed");
    EXPECT_EQ(producer.read(bytes, 2), -1);
    EXPECT_EQ(producer.skip(2), 0);
}

// Bytes on a device that cannot seek: whatever the producer puts back and reads again comes from
// its memory.
class SequentialBytes : public QIODevice {
public:
    explicit SequentialBytes(const QByteArray& bytes) : m_bytes(bytes) { }
    bool isSequential() const override { return true; }
    qint64 size() const override { return m_bytes.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = qMin<qint64>(maxSize, m_bytes.size() - m_next);
        std::memcpy(data, m_bytes.constData() + m_next, size_t(count));
        m_next += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_next = 0;
};

TEST(StreamAdapters, ShortPutbacksAreReadAgainFromMemory)
{
    QByteArray bytes(3000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i % 253);
    auto device = QSharedPointer<SequentialBytes>::create(bytes);
    ASSERT_TRUE(device->open(QIODevice::ReadOnly));
    DcmQIODeviceProducer producer(device);

    // Each step reads `read` bytes, then puts `putBack` back; the next read starts where that left.
    struct Step {
        int read;
        int putBack;
    };
    const Step steps[] = {{132, 132}, {136, 4}, {10, 6}, {3, 9}, {2000, 1024}, {2000, 0}};
    qint64 position = 0;
    for (const Step& step : steps) {
        QByteArray chunk(step.read, '\0');
        const qint64 expected = qMin<qint64>(step.read, bytes.size() - position);
        ASSERT_EQ(producer.read(chunk.data(), step.read), expected) << step.read;
        EXPECT_EQ(chunk.left(int(expected)), bytes.mid(int(position), int(expected))) << step.read;
        position += expected;
        producer.putback(step.putBack);
        position -= step.putBack;
        ASSERT_TRUE(producer.good()) << step.read << " " << step.putBack;
        EXPECT_EQ(producer.position(), position);
        EXPECT_EQ(producer.avail(), bytes.size() - position);
    }
    EXPECT_TRUE(producer.eos());

    // Further back than the bytes kept needs a seek, which this device refuses.
    producer.putback(1025);
    EXPECT_FALSE(producer.good());
}

TEST(StreamAdapters, SkipAndLaterValuesStartAfterAPutback)
{
    DcmQIODeviceInputStream stream(openBuffer("0123456789"));
    char bytes[6] = {};
    stream.mark();
    ASSERT_EQ(stream.read(bytes, 6), 6);
    stream.putback();
    EXPECT_EQ(stream.tell(), 0);
    ASSERT_EQ(stream.read(bytes, 2), 2);
    EXPECT_EQ(QByteArray(bytes, 2), QByteArray("01"));
    const std::unique_ptr<DcmInputStreamFactory> factory(stream.newFactory());
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(stream.skip(3), 3);
    ASSERT_EQ(stream.read(bytes, 5), 5);
    EXPECT_EQ(QByteArray(bytes, 5), QByteArray("56789"));

    const std::unique_ptr<DcmInputStream> later(factory->create());
    ASSERT_EQ(later->read(bytes, 3), 3);
    EXPECT_EQ(QByteArray(bytes, 3), QByteArray("234"));
}

TEST(StreamAdapters, WrittenDatasetMatchesDcmtkAndReadsBack)
{
    const std::unique_ptr<DcmDataset> dataset = TestDatasets::multiFrame();
    const QByteArray written = encodeWithAdapter(*dataset);
    EXPECT_EQ(written, encodeWithDcmtk(*dataset));

    DcmDataset readBack;
    DcmQIODeviceInputStream stream(openBuffer(written));
    readBack.transferInit();
    ASSERT_TRUE(readBack.read(stream, EXS_LittleEndianExplicit).good());
    readBack.transferEnd();
    EXPECT_EQ(encodeWithAdapter(readBack), written);
}

TEST(StreamAdapters, PixelDataLeftOnTheDeviceIsLoadedLater)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ct.dcm"));
    const std::unique_ptr<DcmDataset> original = TestDatasets::ct();
    ASSERT_TRUE(TestDatasets::save(*original, path));

    std::unique_ptr<DcmFileFormat> file;
    {
        auto device = QSharedPointer<QFile>::create(path);
        ASSERT_TRUE(device->open(QIODevice::ReadOnly));
        file = streamAdaptersTestReadFile(device, 4096);
    }
    DcmElement* pixels = nullptr;
    ASSERT_TRUE(file->getDataset()->findAndGetElement(DCM_PixelData, pixels).good());
    EXPECT_FALSE(pixels->valueLoaded());
    EXPECT_EQ(pixels->getLength(), 64u * 64u * 2u);

    const Uint16* values = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(file->getDataset()->findAndGetUint16Array(DCM_PixelData, values, &count).good());
    ASSERT_EQ(count, 64u * 64u);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1000], (1000 * 7) % 4096);
    EXPECT_EQ(values[count - 1], ((count - 1) * 7) % 4096);

    OFString patientName;
    file->getDataset()->findAndGetOFString(DCM_PatientName, patientName);
    EXPECT_EQ(patientName, OFString("Probe^Alice"));
    OFString transferSyntax;
    file->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, transferSyntax);
    EXPECT_EQ(transferSyntax, OFString(UID_LittleEndianExplicitTransferSyntax));
}

TEST(StreamAdapters, WritingToAReadOnlyDeviceTurnsTheConsumerBad)
{
    DcmQIODeviceConsumer consumer(openBuffer("x", QIODevice::ReadOnly));
    EXPECT_EQ(consumer.write("abc", 3), -1);
    EXPECT_FALSE(consumer.good());
    EXPECT_FALSE(consumer.isFlushed());
    EXPECT_TRUE(
        QString::fromLocal8Bit(consumer.status().text()).startsWith(QStringLiteral("(QIODevice write() error: ")))
        << consumer.status().text();
    EXPECT_EQ(consumer.status().code(), 18);
    EXPECT_GT(DcmQIODeviceConsumer(openBuffer("", QIODevice::WriteOnly)).avail(), 0);
}
