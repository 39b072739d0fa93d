#include "dicom/datasets/DatasetTextToUtf8.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

using Controls = DatasetTextToUtf8::Controls;

QString textToUtf8ValueOf(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    item.findAndGetOFStringArray(tag, value);
    return QString::fromUtf8(value.c_str());
}

}  // namespace

TEST(DatasetTextToUtf8, EveryItemIsReadInTheSetInForceThere)
{
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_SpecificCharacterSet, "\\ISO 2022 IR 87");
    dataset.putAndInsertString(DCM_PatientName, "\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B");
    DcmItem* inherits = nullptr;
    dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, inherits, 0);
    inherits->putAndInsertString(DCM_RequestedProcedureDescription, "\x1b$B6;It\x1b(B");
    DcmItem* own = nullptr;
    dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, own, 1);
    own->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    own->putAndInsertString(DCM_RequestedProcedureDescription, "M\xfcller");

    DatasetTextToUtf8::convert(dataset, Controls::Keep);

    EXPECT_EQ(textToUtf8ValueOf(dataset, DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(textToUtf8ValueOf(dataset, DCM_PatientName),
              QString::fromUtf8("\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e"));
    EXPECT_EQ(textToUtf8ValueOf(*inherits, DCM_RequestedProcedureDescription),
              QString::fromUtf8("\xe8\x83\xb8\xe9\x83\xa8"));
    EXPECT_EQ(textToUtf8ValueOf(*own, DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(textToUtf8ValueOf(*own, DCM_RequestedProcedureDescription), QString::fromUtf8("M\xc3\xbcller"));
}

TEST(DatasetTextToUtf8, ControlCharactersAreReplacedOnlyForXml)
{
    for (const Controls controls : {Controls::Keep, Controls::Replace}) {
        DcmDataset dataset;
        dataset.putAndInsertString(DCM_ImageComments, "line\fpage\ttab");
        dataset.putAndInsertString(DCM_PatientID, "P1");
        DatasetTextToUtf8::convert(dataset, controls);
        const QString expected = controls == Controls::Keep
            ? QStringLiteral("line\fpage\ttab")
            : QStringLiteral("line") + QChar(QChar::ReplacementCharacter) + QStringLiteral("page\ttab");
        EXPECT_EQ(textToUtf8ValueOf(dataset, DCM_ImageComments), expected);
        EXPECT_EQ(textToUtf8ValueOf(dataset, DCM_PatientID), QStringLiteral("P1"));
        // Plain ASCII needs no set; a rewritten value gets one.
        EXPECT_EQ(dataset.tagExists(DCM_SpecificCharacterSet), controls == Controls::Replace);
    }
}
