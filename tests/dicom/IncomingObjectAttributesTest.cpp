/*
 * Feeds DICOM files from a temporary directory to the attribute reader and checks what it hands
 * back. Apart from one file of raw bytes, each input is the same CT dataset, changed where a test
 * needs it and saved. There are three ways in: a whole read from a device, a whole read from bytes
 * in memory, and a header read that stops early. The result carries a status, one map for each
 * level (study, series, object), an error text and, where it applies, the text found to hold a
 * NUL. Tests assert the status before they look into the maps.
 */
#include "dicom/datasets/IncomingObjectAttributes.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Each call gives a new device that starts at the first byte, so several reads of one path do not
// disturb each other. The file closes when the last shared pointer to it goes.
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
    // The Transfer Syntax UID is a group 0002 element, which belongs to the meta header and not to
    // the dataset, yet the result offers it in the object map beside the dataset's own attributes.
    EXPECT_EQ(read.object.value(TransferSyntaxUid).toString(), QStringLiteral("1.2.840.10008.1.2.1"));
    EXPECT_EQ(read.object.value(Rows).toInt(), 64);
}

TEST(IncomingObjectAttributes, GarbageIsUnreadable)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("garbage"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The 128-byte preamble and the DICM mark make the start look like a DICOM file, so the
    // refusal has to come from the 40 bytes of 0xFF that follow, which form no valid element.
    file.write(QByteArray(128, '\0') + "DICM" + QByteArray(40, '\xff'));
    // Closing flushes Qt's write buffer; without it the reader could find the file still empty.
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
    // This gives the header read an element at its stopping point. Its tag (0040,1002) sorts after
    // all the attributes checked below and before the pixel data (7FE0,0010).
    dataset->putAndInsertString(DCM_ReasonForTheRequestedProcedure, "CHECK");
    ASSERT_TRUE(TestDatasets::save(*dataset, path));
    QFile file(path);
    // The pixel data still declares its full length, so a reader that goes on to the end comes up
    // 100 bytes short.
    ASSERT_TRUE(file.resize(file.size() - 100));

    const IncomingObjectAttributes header = IncomingObjectAttributes::readHeader(openFile(path));
    ASSERT_EQ(header.status, IncomingObjectAttributes::Status::Read) << header.errorText.toStdString();
    using namespace AttributeKey;
    EXPECT_EQ(header.study.value(PatientId).toString(), QStringLiteral("PID0001"));
    EXPECT_EQ(header.series.value(SeriesInstanceUid).toString(), QStringLiteral("1.2.826.0.1.3680043.2.1125.9.3.1"));
    EXPECT_EQ(header.object.value(SopInstanceUid).toString(), QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.1"));
    // Rows is (0028,0010), below the stopping tag, so the object map has it although the pixels
    // were not reached.
    EXPECT_EQ(header.object.value(Rows).toInt(), 64);

    // The same file must fail as a whole read. This proves that the cut does damage it and that
    // the header read succeeded only because it stopped in time.
    EXPECT_EQ(IncomingObjectAttributes::read(openFile(path)).status, IncomingObjectAttributes::Status::Unreadable);
}

// The store reads the UIDs to their length, so that a NUL inside reaches the UID rule; NULs that pad
// the end are no part of the value. The refresh of stored series finds them as the index holds them.
TEST(IncomingObjectAttributes, UidsAreReadWholeForTheStoreAndCutAtANulForTheRefresh)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nul.dcm"));
    std::unique_ptr<DcmDataset> dataset = TestDatasets::ct();
    // The explicit length is needed because a plain C string would end at the first NUL. Here it
    // is 22 characters, the NUL and the 5 characters of ".1101", 28 in all.
    dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.99\0.1101", Uint32(28));
    // 24 characters and three NULs make 27. DICOM values have an even length, so one more NUL is
    // added on writing; the reader has to drop them all.
    dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.99.7\0\0\0", Uint32(27));
    dataset->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.99.7.1\0", Uint32(27));
    ASSERT_TRUE(TestDatasets::save(*dataset, path));
    using namespace AttributeKey;
    const struct {
        const char* name;
        IncomingObjectAttributes read;
        // The expected UID: all 28 characters for the two whole reads, the 22 before the NUL for
        // the header read.
        QString sopInstanceUid;
    } cases[] = {
        {"device", IncomingObjectAttributes::read(openFile(path)),
         QString::fromLatin1("1.2.826.0.1.3680043.99\0.1101", 28)},
        {"memory", IncomingObjectAttributes::read(openFile(path)->readAll()),
         QString::fromLatin1("1.2.826.0.1.3680043.99\0.1101", 28)},
        {"header", IncomingObjectAttributes::readHeader(openFile(path)), QStringLiteral("1.2.826.0.1.3680043.99")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.read.status, IncomingObjectAttributes::Status::Read);
        EXPECT_EQ(c.read.object.value(SopInstanceUid).toString(), c.sopInstanceUid);
        EXPECT_EQ(c.read.study.value(StudyInstanceUid).toString(), QStringLiteral("1.2.826.0.1.3680043.99.7"));
        EXPECT_EQ(c.read.series.value(SeriesInstanceUid).toString(), QStringLiteral("1.2.826.0.1.3680043.99.7.1"));
        EXPECT_EQ(c.read.object.value(SopClassUid).toString(), QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
    }
}

// An indexed text with a NUL inside is named, wherever the index reads it from (a sequence too):
// the maps hold it cut at the NUL. Texts the index does not keep, and spaces and NULs that only pad
// a value's end, in any order, name nothing.
TEST(IncomingObjectAttributes, TheFirstIndexedTextWithANulInsideIsNamed)
{
    // Builds a change to apply later. The closure holds its own copies of tag and text, and passes
    // the size along so that NULs inside the text are written too.
    const auto put = [](const DcmTagKey& tag, const std::string& value) {
        return
            [tag, value](DcmDataset& dataset) { dataset.putAndInsertString(tag, value.c_str(), Uint32(value.size())); };
    };
    const auto requested = [](const std::string& value) {
        return [value](DcmDataset& dataset) {
            DcmItem* item = nullptr;
            // Item number -2 appends a new item, and the sequence is created if the dataset has
            // none.
            dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, item, -2);
            item->putAndInsertString(DCM_RequestedProcedureID, value.c_str(), Uint32(value.size()));
        };
    };
    // The lengths given to the strings count the NULs. Where a digit follows a NUL the literal is
    // split, because "\01" would be read as one octal escape and not as a NUL and a "1".
    const struct {
        const char* name;
        std::function<void(DcmDataset&)> change;
        const char* keyword;  // none: nothing named
        QString text;
    } cases[] = {
        {"Patient ID", put(DCM_PatientID, std::string("NSX\0A", 5)), "PatientID", QString::fromLatin1("NSX\0A", 5)},
        {"Study ID",
         put(DCM_StudyID,
             std::string("S\0\0"
                         "1",
                         4)),
         "StudyID",
         QString::fromLatin1("S\0\0"
                             "1",
                             4)},
        {"Series Description", put(DCM_SeriesDescription, std::string("A\0B", 3)), "SeriesDescription",
         QString::fromLatin1("A\0B", 3)},
        {"inside the request attributes",
         requested(std::string("RP\0"
                               "2",
                               4)),
         "RequestedProcedureID",
         QString::fromLatin1("RP\0"
                             "2",
                             4)},
        {"padded Patient ID", put(DCM_PatientID, std::string("NSX\0\0", 5)), nullptr, QString()},
        {"Patient ID padded with a space, then a NUL", put(DCM_PatientID, std::string("AB \0", 4)), nullptr, QString()},
        {"Patient ID padded with NULs and spaces", put(DCM_PatientID, std::string("ab\0 \0 ", 6)), nullptr, QString()},
        {"Patient ID of NULs only", put(DCM_PatientID, std::string("\0\0", 2)), nullptr, QString()},
        {"a text the index does not keep", put(DCM_ProtocolName, std::string("A\0B", 3)), nullptr, QString()},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nul.dcm"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh dataset and overwrites the same file, so no change carries
        // over into the next case.
        std::unique_ptr<DcmDataset> dataset = TestDatasets::ct();
        c.change(*dataset);
        ASSERT_TRUE(TestDatasets::save(*dataset, path));
        // Both whole reads must agree, whether the bytes come from a device or from memory.
        for (const IncomingObjectAttributes& read : {IncomingObjectAttributes::read(openFile(path)),
                                                     IncomingObjectAttributes::read(openFile(path)->readAll())}) {
            ASSERT_EQ(read.status, IncomingObjectAttributes::Status::Read);
            // This has to be an assertion that ends the test: the lines below dereference the
            // optional whenever a keyword is expected.
            ASSERT_EQ(read.valueHoldingNul.has_value(), c.keyword != nullptr);
            if (c.keyword) {
                EXPECT_EQ(read.valueHoldingNul->keyword, QLatin1String(c.keyword));
                // The reported text is the complete one with its NUL, such as the 5 characters of
                // "NSX\0A", and not the cut "NSX" that the map holds.
                EXPECT_EQ(read.valueHoldingNul->text, c.text);
            }
        }
        // The header read names nothing in any of the cases, even where the whole reads do.
        EXPECT_FALSE(IncomingObjectAttributes::readHeader(openFile(path)).valueHoldingNul);
    }
}
