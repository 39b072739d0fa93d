#include "dicom/datasets/IncomingObjectAttributes.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QSharedPointer<QIODevice> openFile(const QString& path)
{
    auto file = QSharedPointer<QFile>::create(path);
    file->open(QIODevice::ReadOnly);
    return file;
}

}  // namespace

TEST(IncomingObjectAttributes, ReadsTheLevelsAndTakesTheTransferSyntaxFromTheMetaHeader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ct.dcm"));
    ASSERT_TRUE(TestDatasets::save(*TestDatasets::ct(), path));

    const IncomingObjectAttributes read = IncomingObjectAttributes::read(openFile(path));
    ASSERT_EQ(read.status, IncomingObjectAttributes::Status::Read);
    using namespace AttributeKey;
    EXPECT_EQ(read.study.value(StudyInstanceUid).toString(), QStringLiteral("1.2.826.0.1.3680043.2.1125.9.2.1"));
    EXPECT_EQ(read.study.value(PatientId).toString(), QStringLiteral("PID0001"));
    EXPECT_EQ(read.series.value(SeriesInstanceUid).toString(), QStringLiteral("1.2.826.0.1.3680043.2.1125.9.3.1"));
    EXPECT_EQ(read.series.value(Modality).toString(), QStringLiteral("CT"));
    EXPECT_EQ(read.object.value(SopInstanceUid).toString(), QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.1"));
    EXPECT_EQ(read.object.value(TransferSyntaxUid).toString(), QStringLiteral("1.2.840.10008.1.2.1"));
    EXPECT_EQ(read.object.value(Rows).toInt(), 64);
}

TEST(IncomingObjectAttributes, GarbageIsUnreadable)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("garbage"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(128, '\0') + "DICM" + QByteArray(40, '\xff'));
    file.close();

    const IncomingObjectAttributes read = IncomingObjectAttributes::read(openFile(path));
    EXPECT_EQ(read.status, IncomingObjectAttributes::Status::Unreadable);
    EXPECT_FALSE(read.errorText.isEmpty());
}

TEST(IncomingObjectAttributes, TheHeaderReadStopsAtReasonForTheRequestedProcedure)
{
    // The file is cut short after (0040,1002), inside the pixel data, which only the whole read
    // reaches.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.dcm"));
    std::unique_ptr<DcmDataset> dataset = TestDatasets::ct();
    dataset->putAndInsertString(DCM_ReasonForTheRequestedProcedure, "CHECK");
    ASSERT_TRUE(TestDatasets::save(*dataset, path));
    QFile file(path);
    ASSERT_TRUE(file.resize(file.size() - 100));

    const IncomingObjectAttributes header = IncomingObjectAttributes::readHeader(openFile(path));
    ASSERT_EQ(header.status, IncomingObjectAttributes::Status::Read) << header.errorText.toStdString();
    using namespace AttributeKey;
    EXPECT_EQ(header.study.value(PatientId).toString(), QStringLiteral("PID0001"));
    EXPECT_EQ(header.series.value(SeriesInstanceUid).toString(), QStringLiteral("1.2.826.0.1.3680043.2.1125.9.3.1"));
    EXPECT_EQ(header.object.value(SopInstanceUid).toString(), QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.1"));
    EXPECT_EQ(header.object.value(Rows).toInt(), 64);

    EXPECT_EQ(IncomingObjectAttributes::read(openFile(path)).status, IncomingObjectAttributes::Status::Unreadable);
}
