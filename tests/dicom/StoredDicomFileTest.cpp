#include "dicom/io/StoredDicomFile.h"
#include "support/DocumentObjects.h"
#include "support/Encapsulated.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const DocumentObjects::Place place{"1.2.7", "1.2.7.1", "1.2.7.1.1"};

class StoredDicomFileTest : public testing::Test {
protected:
    std::unique_ptr<StoredDicomFile> readBack(DcmDataset& dataset, E_TransferSyntax syntax = EXS_LittleEndianExplicit)
    {
        const QString path = dir.filePath(QStringLiteral("object%1.dcm").arg(++files));
        EXPECT_TRUE(DocumentObjects::save(dataset, path, syntax));
        auto file = std::make_unique<StoredDicomFile>(path);
        QString error;
        EXPECT_TRUE(file->open(error)) << error.toStdString();
        EXPECT_TRUE(file->read(error)) << error.toStdString();
        lastPath = path;
        return file;
    }

    // The bytes the value names: from the file at its offset, or its own.
    QByteArray bytesOf(const StoredValue& value) const
    {
        if (!value.inFile())
            return value.bytes;
        QFile file(lastPath);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        file.seek(value.fileOffset);
        return file.read(value.length);
    }

    QTemporaryDir dir;
    QString lastPath;
    int files = 0;
};

}  // namespace

TEST_F(StoredDicomFileTest, LongValuesAreFoundWhereTheyLieInTheFileShortOnesAreRead)
{
    const struct {
        const char* what;
        int size;
        bool inFile;
        bool video;
    } cases[] = {
        {"long document", 10000, true, false},
        {"short document", 1000, false, false},
        {"long video", 6002, true, true},
        {"short video", 2000, false, true},
    };
    for (const auto& row : cases) {
        const QByteArray bytes = DocumentObjects::countingBytes(row.size);
        const auto dataset = row.video ? DocumentObjects::video(place, bytes) : DocumentObjects::pdf(place, bytes);
        const auto file = readBack(*dataset, row.video ? EXS_MPEG4HighProfileLevel4_1 : EXS_LittleEndianExplicit);
        QString failure;
        const std::optional<StoredValue> value
            = row.video ? file->firstPixelFragment(failure) : file->encapsulatedDocument(failure);
        ASSERT_TRUE(value) << row.what << ": " << failure.toStdString();
        EXPECT_EQ(value->inFile(), row.inFile) << row.what;
        EXPECT_EQ(value->length, row.size) << row.what;
        EXPECT_EQ(bytesOf(*value), bytes) << row.what;
    }
}

TEST_F(StoredDicomFileTest, ObjectsWithoutTheValueSayWhy)
{
    QString failure;
    const auto ct = readBack(*TestDatasets::ct());
    EXPECT_FALSE(ct->encapsulatedDocument(failure));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("failed to find document element: "))) << failure.toStdString();
    EXPECT_FALSE(ct->firstPixelFragment(failure));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("failed to get pixeldata: "))) << failure.toStdString();

    const auto report = readBack(*DocumentObjects::structuredReport(place));
    EXPECT_FALSE(report->firstPixelFragment(failure));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("failed to find pixeldata element: "))) << failure.toStdString();

    const auto noFragment = DocumentObjects::video(place, QByteArray());
    Encapsulated::replace(*noFragment, {}, EXS_MPEG4HighProfileLevel4_1);
    const auto empty = readBack(*noFragment, EXS_MPEG4HighProfileLevel4_1);
    EXPECT_FALSE(empty->firstPixelFragment(failure));
    EXPECT_EQ(failure, QStringLiteral("failed to get pixel item"));
}

TEST_F(StoredDicomFileTest, XmlListingIsTheToolkitsDocumentWithoutBinaryValues)
{
    const auto dataset = TestDatasets::ct();
    dataset->putAndInsertString(DCM_SpecificCharacterSet, "ISO 2022 IR 6\\ISO 2022 IR 87");
    const auto file = readBack(*dataset);
    QString error;
    const std::optional<QByteArray> listing = file->xmlListing(error);
    ASSERT_TRUE(listing) << error.toStdString();
    EXPECT_TRUE(listing->startsWith("<file-format")) << listing->left(80).toStdString();
    EXPECT_TRUE(listing->contains("<meta-header"));
    EXPECT_TRUE(listing->contains("<data-set"));
    EXPECT_TRUE(listing->contains("name=\"PatientName\">Probe^Alice</element>"));
    EXPECT_TRUE(listing->contains("name=\"PixelData\" loaded=\"no\" binary=\"hidden\""));
    EXPECT_LT(listing->size(), 20000);
    EXPECT_EQ(file->specificCharacterSet(), QStringLiteral("ISO 2022 IR 6\\ISO 2022 IR 87"));
    EXPECT_EQ(readBack(*TestDatasets::ct())->specificCharacterSet(), QString());
}

TEST_F(StoredDicomFileTest, MissingOrForeignFilesFailWithTheirReason)
{
    StoredDicomFile missing(dir.filePath(QStringLiteral("none.dcm")));
    QString error;
    EXPECT_FALSE(missing.open(error));
    EXPECT_FALSE(error.isEmpty());

    const QString path = dir.filePath(QStringLiteral("text.dcm"));
    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a DICOM file at all");
    text.close();
    StoredDicomFile foreign(path);
    ASSERT_TRUE(foreign.open(error));
    EXPECT_FALSE(foreign.read(error));
    EXPECT_FALSE(error.isEmpty());
}
