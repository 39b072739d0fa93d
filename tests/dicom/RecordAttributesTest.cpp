/*
 * The tests check the attribute tables of studies, series and objects, and two users of such
 * attributes. The tables are first checked for repeated tags and keys, then RecordKeys is asked
 * for the level, column and kind of single keys. The last tests pass records to
 * FindResponseWriter, which writes values into the empty elements of a response that already lists
 * the requested tags. Records given to it may be null, and the UID of an owner can then come from
 * a record below it.
 */
#include "dicom/datasets/FindResponseWriter.h"
#include "dicom/records/ObjectAttributes.h"
#include "dicom/records/RecordKeys.h"
#include "dicom/records/SeriesAttributes.h"
#include "dicom/records/StudyAttributes.h"
#include "support/QtPrinters.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// The bytes are decoded as UTF-8, so this suits responses written in ISO_IR 192 or in plain ASCII.
// An absent element reads as an empty string, just like an empty one.
QString recordAttributesTestValueOf(DcmDataset& dataset, const DcmTagKey& tag)
{
    OFString value;
    dataset.findAndGetOFStringArray(tag, value);
    return QString::fromUtf8(value.c_str());
}

// A response identifier asking for the tags, all empty.
std::unique_ptr<DcmDataset> request(std::initializer_list<DcmTagKey> tags)
{
    auto dataset = std::make_unique<DcmDataset>();
    for (const DcmTagKey& tag : tags)
        dataset->insertEmptyElement(tag);
    return dataset;
}

// It works for any row type with a tag, a key, a member and has(). A null tag or a negative key
// means that the row has none, so such rows may repeat and are not compared.
template <typename Row>
void expectOneRowPerTagAndKey(const std::vector<Row>& rows, const char* level)
{
    QSet<quint32> tags;
    QSet<int> keys;
    for (const Row& row : rows) {
        if (!row.tag.isNull()) {
            // Group and element are packed into one number, the group in the upper 16 bits:
            // (0010,0020) becomes 0x00100020.
            const quint32 tag = (quint32(row.tag.group) << 16) | row.tag.element;
            EXPECT_FALSE(tags.contains(tag)) << level << " tag " << std::hex << tag;
            tags << tag;
        }
        if (row.key >= 0) {
            EXPECT_FALSE(keys.contains(row.key)) << level << " key " << row.key;
            keys << row.key;
        }
        // Whatever a row stores or answers, its member gives or takes.
        if (row.has(AttributeUse::Store) || row.has(AttributeUse::Build)) {
            EXPECT_TRUE(row.member.canSet()) << level << " key " << row.key;
        }
        if (row.has(AttributeUse::Answer | AttributeUse::AnswerWhenKnown)) {
            EXPECT_TRUE(row.member.canGet()) << level << " key " << row.key;
        }
    }
}

}  // namespace

TEST(RecordAttributes, EachTableNamesATagAndAKeyOnce)
{
    expectOneRowPerTagAndKey(StudyAttributes::rows(), "study");
    expectOneRowPerTagAndKey(SeriesAttributes::rows(), "series");
    expectOneRowPerTagAndKey(ObjectAttributes::rows(), "object");
}

TEST(RecordAttributes, KeysAreGatheredFromTheirLevelsTables)
{
    using namespace AttributeKey;
    EXPECT_EQ(RecordKeys::matchLevel(StudyInstanceUid), AttributeLevel::Study);  // not the series' owner row
    EXPECT_EQ(RecordKeys::matchLevel(ReferringPhysicianName), AttributeLevel::Study);
    EXPECT_EQ(RecordKeys::matchLevel(SeriesStudyRowId), AttributeLevel::Series);
    EXPECT_EQ(RecordKeys::matchLevel(NumberOfFrames), AttributeLevel::Object);
    // Worklist keys have no row in these tables, and -1 says so for both the level and the kind of
    // value.
    EXPECT_EQ(RecordKeys::matchLevel(WorklistPatientId), -1);
    EXPECT_EQ(RecordKeys::valueKind(WorklistPatientId), -1);
    EXPECT_EQ(QString::fromLatin1(RecordKeys::column(StudyTime)), QStringLiteral("STUDY_TIME"));
    EXPECT_EQ(RecordKeys::compareLength(StudyTime), 6);
    // ModalitiesInStudy is a key without a column, so a caller must check for null before it uses
    // the name.
    EXPECT_EQ(RecordKeys::column(ModalitiesInStudy), nullptr);
    EXPECT_TRUE(RecordKeys::storedAsInteger(SeriesNumber));
    // Instance numbers are kept as text, and the response test below uses one that is no number,
    // IV.
    EXPECT_FALSE(RecordKeys::storedAsInteger(InstanceNumber));
    // A key outside the known ones, below zero or too high, gives null as well.
    EXPECT_EQ(RecordKeys::column(-1), nullptr);
    EXPECT_EQ(RecordKeys::column(71), nullptr);
}

TEST(FindResponseWriter, EachTagTakesTheValueOfTheFirstRecordThatHoldsIt)
{
    Study study;
    study.patientId = QStringLiteral("P1");
    study.studyInstanceUid = QStringLiteral("1.2.1");
    study.imagesCount = 3;
    // The series gets a study of its own with another UID, 1.2.9, and the object below a series
    // with another UID, 1.2.1.5. The response thus shows which record each UID was taken from.
    auto series = std::make_unique<Series>(new Study);
    series->study->studyInstanceUid = QStringLiteral("1.2.9");
    series->seriesInstanceUid = QStringLiteral("1.2.1.1");
    series->seriesNumber = QStringLiteral("4");
    DicomObject object(new Series(7));
    object.series->seriesInstanceUid = QStringLiteral("1.2.1.5");
    object.sopInstanceUid = QStringLiteral("1.2.1.1.1");
    object.instanceNumber = QStringLiteral("IV");
    object.rows = 512;

    const auto response
        = request({DCM_PatientID, DCM_StudyInstanceUID, DCM_SeriesInstanceUID, DCM_SeriesNumber,
                   DCM_NumberOfStudyRelatedInstances, DCM_SOPInstanceUID, DCM_InstanceNumber, DCM_Rows});
    // This element already has a value and none of the records supplies one, so it must come
    // through unchanged.
    response->putAndInsertString(DCM_InstitutionalDepartmentName, "RADIOLOGY");
    EXPECT_TRUE(
        FindResponseWriter::fill(*response, &study, series.get(), &object, QStringLiteral("ISO_IR 192")).isEmpty());
    EXPECT_EQ(recordAttributesTestValueOf(*response, DCM_PatientID), QStringLiteral("P1"));
    EXPECT_EQ(recordAttributesTestValueOf(*response, DCM_StudyInstanceUID),
              QStringLiteral("1.2.1"));  // the study's, not the series' study's
    EXPECT_EQ(recordAttributesTestValueOf(*response, DCM_SeriesInstanceUID),
              QStringLiteral("1.2.1.1"));  // the series', not the object's series'
    EXPECT_EQ(recordAttributesTestValueOf(*response, DCM_SeriesNumber), QStringLiteral("4"));
    EXPECT_EQ(recordAttributesTestValueOf(*response, DCM_NumberOfStudyRelatedInstances), QStringLiteral("3"));
    EXPECT_EQ(recordAttributesTestValueOf(*response, DCM_SOPInstanceUID), QStringLiteral("1.2.1.1.1"));
    EXPECT_EQ(recordAttributesTestValueOf(*response, DCM_InstanceNumber), QStringLiteral("IV"));
    // The object does have 512 rows. The element is still left empty, while a QIDO result for an
    // instance gives the number.
    EXPECT_EQ(recordAttributesTestValueOf(*response, DCM_Rows), QString());  // never answered
    EXPECT_EQ(recordAttributesTestValueOf(*response, DCM_InstitutionalDepartmentName), QStringLiteral("RADIOLOGY"));
    // Eight requested tags and the department name make nine elements.
    EXPECT_EQ(response->card(), 9u);  // nothing added

    // Without their own records, the owners' UIDs come from the records that know them.
    const auto owners = request({DCM_StudyInstanceUID, DCM_SeriesInstanceUID, DCM_PatientID});
    FindResponseWriter::fill(*owners, nullptr, nullptr, &object, QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(recordAttributesTestValueOf(*owners, DCM_SeriesInstanceUID), QStringLiteral("1.2.1.5"));
    EXPECT_EQ(recordAttributesTestValueOf(*owners, DCM_StudyInstanceUID),
              QString());  // the object's series has no study
    FindResponseWriter::fill(*owners, nullptr, series.get(), nullptr, QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(recordAttributesTestValueOf(*owners, DCM_StudyInstanceUID), QStringLiteral("1.2.9"));
    EXPECT_EQ(recordAttributesTestValueOf(*owners, DCM_SeriesInstanceUID), QStringLiteral("1.2.1.1"));
    EXPECT_EQ(recordAttributesTestValueOf(*owners, DCM_PatientID), QString());
}

TEST(FindResponseWriter, TextsAreEncodedInTheResponsesCharacterSet)
{
    Study study;
    // The bytes C3 BC are the letter ü in UTF-8. Escapes keep the test independent of the encoding
    // of the source file.
    study.patientName = QString::fromUtf8("M\xc3\xbcller^J\xc3\xbcrgen");
    const auto response = request({DCM_PatientName});
    FindResponseWriter::fill(*response, &study, nullptr, nullptr, QStringLiteral("ISO_IR 100"));
    const char* raw = nullptr;
    // The raw bytes are read here because the helper above would decode them as UTF-8. The pointer
    // refers to memory of the response, which must outlive it.
    ASSERT_TRUE(response->findAndGetString(DCM_PatientName, raw).good());
    // ISO_IR 100 is Latin-1, where ü is the single byte FC, so each two-byte letter of the input
    // has become one byte.
    EXPECT_EQ(QByteArray(raw), QByteArray("M\xfcller^J\xfcrgen"));
}
