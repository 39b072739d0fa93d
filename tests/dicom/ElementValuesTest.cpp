/*
 * Checks how DICOM elements become Qt values: single elements through elementToVariant, strings
 * looked up by tag through getDatasetString, and sequence items through readSequenceValues. Most
 * tests fill an in-memory DcmDataset and compare both the value and its QVariant type, since the
 * accessors convert and would hide a wrong type. One test goes through a file on disk, because a
 * value that has not been loaded yet can only come from there. Failures are checked as well,
 * through the returned status and the state of the output argument.
 */
#include "dicom/datasets/ElementValues.h"
#include "support/LogCapture.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcitem.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Looks up the tag and converts its element. The caller can pass converted to tell a failed
// conversion from a successful one with an empty value.
QVariant elementValuesTestValueOf(DcmDataset& dataset, const DcmTagKey& tag, const QString& characterSet = QString(),
                                  bool* converted = nullptr)
{
    DcmElement* element = nullptr;
    EXPECT_TRUE(dataset.findAndGetElement(tag, element).good()) << tag.toString().c_str();
    QVariant value;
    // EXPECT_TRUE does not stop the function, so a missing tag still gets here with a null
    // element; the short circuit then reports false and the returned variant stays invalid.
    const bool result = element && elementToVariant(element, value, characterSet);
    if (converted)
        *converted = result;
    return value;
}

}  // namespace

TEST(ElementValues, TextValuesAreOneDecodedString)
{
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_PatientName, "Doe^John");
    dataset.putAndInsertString(DCM_OtherPatientNames, "Doe^John\\Roe^Jane");
    dataset.putAndInsertString(DCM_ModalitiesInStudy, "CT\\MR");
    // Byte 0xFC is u-umlaut in ISO_IR 100 (Latin-1); the expected text below spells the same
    // letter as UTF-8 C3 BC.
    dataset.putAndInsertString(DCM_InstitutionName, "Klinik M\xfcnchen");
    EXPECT_EQ(elementValuesTestValueOf(dataset, DCM_PatientName, QStringLiteral("ISO_IR 192")),
              QVariant(QStringLiteral("Doe^John")));
    EXPECT_EQ(elementValuesTestValueOf(dataset, DCM_OtherPatientNames), QVariant(QStringLiteral("Doe^John\\Roe^Jane")));
    const QVariant modalities = elementValuesTestValueOf(dataset, DCM_ModalitiesInStudy);
    // Several values stay in one string with the backslash separator, not a string list.
    EXPECT_EQ(modalities.userType(), QMetaType::QString);
    EXPECT_EQ(modalities.toString(), QStringLiteral("CT\\MR"));
    EXPECT_EQ(elementValuesTestValueOf(dataset, DCM_InstitutionName, QStringLiteral("ISO_IR 100")).toString(),
              QString::fromUtf8("Klinik M\xc3\xbcnchen"));
}

TEST(ElementValues, NumbersByVr)
{
    DcmDataset dataset;
    dataset.putAndInsertUint16(DCM_Rows, 512);
    const Sint16 shorts[] = {-1, 2, 3};
    dataset.putAndInsertSint16Array(DCM_TagAngleSecondAxis, shorts, 3);
    dataset.putAndInsertUint32(DCM_SimpleFrameList, 4000000000u);
    dataset.putAndInsertFloat32(DCM_RecommendedDisplayFrameRateInFloat, 2.5f);
    dataset.putAndInsertFloat64(DCM_RealWorldValueIntercept, 1.25);
    dataset.putAndInsertTagKey(DCM_SelectorATValue, DCM_PatientName);

    const QVariant rows = elementValuesTestValueOf(dataset, DCM_Rows);
    EXPECT_EQ(rows.userType(), QMetaType::Int);
    EXPECT_EQ(rows.toInt(), 512);
    // More than one number gives a list in stored order, while the single-valued elements here
    // give a plain scalar.
    EXPECT_EQ(elementValuesTestValueOf(dataset, DCM_TagAngleSecondAxis), QVariant(QVariantList{-1, 2, 3}));
    // 4000000000 is above the signed 32-bit maximum of 2147483647, so the variant has to hold an
    // unsigned type.
    const QVariant unsignedLong = elementValuesTestValueOf(dataset, DCM_SimpleFrameList);
    EXPECT_EQ(unsignedLong.userType(), QMetaType::UInt);
    EXPECT_EQ(unsignedLong.toUInt(), 4000000000u);
    const QVariant single = elementValuesTestValueOf(dataset, DCM_RecommendedDisplayFrameRateInFloat);
    EXPECT_EQ(single.userType(), QMetaType::Float);
    EXPECT_EQ(single.toFloat(), 2.5f);
    EXPECT_EQ(elementValuesTestValueOf(dataset, DCM_RealWorldValueIntercept), QVariant(1.25));
    const QVariant tag = elementValuesTestValueOf(dataset, DCM_SelectorATValue);
    EXPECT_EQ(tag.userType(), QMetaType::UInt);
    // A tag value packs the group into the high 16 bits and the element into the low 16:
    // (0010,0010) becomes 0x00100010.
    EXPECT_EQ(tag.toUInt(), 0x00100010u);
}

TEST(ElementValues, BytesAndKindsWithoutValue)
{
    // Must exist before the conversions below so that their debug message is captured.
    LogCapture log;
    DcmDataset dataset;
    const Uint8 small[] = {1, 2, 3, 4};
    dataset.putAndInsertUint8Array(DCM_EncapsulatedDocument, small, 4);
    dataset.insertEmptyElement(DCM_ICCProfile);
    const Uint16 pixels[] = {7, 8};
    dataset.putAndInsertUint16Array(DCM_PixelData, pixels, 2);
    DcmItem* item = nullptr;
    dataset.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item);

    EXPECT_EQ(elementValuesTestValueOf(dataset, DCM_EncapsulatedDocument), QVariant(QByteArray("\x01\x02\x03\x04", 4)));
    bool converted = false;
    // A zero-length element still converts: the result is true with an empty byte array, unlike
    // the invalid variants expected below.
    EXPECT_EQ(elementValuesTestValueOf(dataset, DCM_ICCProfile, QString(), &converted), QVariant(QByteArray()));
    EXPECT_TRUE(converted);
    // Pixel data is refused even though it holds two words, and so is a sequence.
    EXPECT_FALSE(elementValuesTestValueOf(dataset, DCM_PixelData, QString(), &converted).isValid());
    EXPECT_FALSE(converted);
    EXPECT_FALSE(elementValuesTestValueOf(dataset, DCM_ReferencedImageSequence, QString(), &converted).isValid());
    EXPECT_FALSE(converted);
    EXPECT_TRUE(log.contains(QStringLiteral("[DEBUG] DICOMCore Module: Unknown tag type")));
}

TEST(ElementValues, ByteValuesLeftInTheFileAreNotRead)
{
    // Declared first so that the directory outlives the loaded file object, which may still refer
    // to the file in it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("document.dcm"));
    {
        DcmFileFormat file;
        const QByteArray document(6000, 'x');
        file.getDataset()->putAndInsertUint8Array(DCM_EncapsulatedDocument,
                                                  reinterpret_cast<const Uint8*>(document.constData()), 6000);
        file.getDataset()->putAndInsertString(DCM_SOPInstanceUID, "1.2.3");
        file.getDataset()->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.104.1");
        ASSERT_TRUE(file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
    }
    DcmFileFormat file;
    // Values longer than 4096 bytes are left in the file at load time, so the 6000-byte document
    // is not in memory when the conversion is tried.
    ASSERT_TRUE(file.loadFile(path.toLocal8Bit().constData(), EXS_Unknown, EGL_noChange, 4096).good());
    // Starts as true so that the false checked below has to come from the conversion.
    bool converted = true;
    elementValuesTestValueOf(*file.getDataset(), DCM_EncapsulatedDocument, QString(), &converted);
    EXPECT_FALSE(converted);
}

TEST(ElementValues, DatasetStringAndSequenceValues)
{
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_PatientName, "M\xfcller");
    QString text = QStringLiteral("untouched");
    EXPECT_TRUE(getDatasetString(&dataset, DCM_PatientName, text, QStringLiteral("ISO_IR 100")).good());
    EXPECT_EQ(text, QString::fromUtf8("M\xc3\xbcller"));
    // Reset so that the next check shows a failed lookup leaves the output string alone.
    text = QStringLiteral("untouched");
    EXPECT_TRUE(getDatasetString(&dataset, DCM_PatientID, text, QString()).bad());
    EXPECT_EQ(text, QStringLiteral("untouched"));

    DcmItem* code = nullptr;
    dataset.findOrCreateSequenceItem(DCM_RequestedProcedureCodeSequence, code);
    code->putAndInsertString(DCM_CodeValue, "CT1");
    code->putAndInsertString(DCM_CodeMeaning, "Head CT");
    QVector<TagValue> values;
    // The item has no CodingSchemeDesignator. The call still succeeds but yields only CodeValue;
    // CodeMeaning is present, yet it is requested after the gap and is not returned.
    EXPECT_TRUE(readSequenceValues(&dataset, DCM_RequestedProcedureCodeSequence,
                                   {DCM_CodeValue, DCM_CodingSchemeDesignator, DCM_CodeMeaning}, values)
                    .good());
    // Fatal on mismatch, because first() must not be called on an empty vector.
    ASSERT_EQ(values.size(), 1);
    EXPECT_EQ(values.first().tag, DCM_CodeValue);
    EXPECT_EQ(values.first().value, QStringLiteral("CT1"));

    // Cleared so that the emptiness check covers only the call for the absent sequence, which must
    // report a bad status and add nothing.
    values.clear();
    EXPECT_TRUE(readSequenceValues(&dataset, DCM_ScheduledProcedureStepSequence, {DCM_CodeValue}, values).bad());
    EXPECT_TRUE(values.isEmpty());
}
