/*
 * Builds small datasets in memory, runs DatasetTextToUtf8::convert on them in place and reads the
 * elements back to compare them with the expected Unicode text. Input bytes beyond ASCII are
 * written as hex escapes, so the encoding of the source plays no part. Each case starts from a
 * fresh dataset, because convert may rewrite the character set attribute along with the texts.
 */
#include "dicom/datasets/DatasetTextToUtf8.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"

#include <QString>

#include <string>

#include <gtest/gtest.h>

namespace {

using Controls = DatasetTextToUtf8::Controls;

// Multiple values come back joined by backslashes, and an absent tag gives an empty string, as the
// lookup status is ignored. The copy through c_str() ends at the first NUL, so a value with one
// inside has to be read with its length instead.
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
    // The empty first value stands for the default repertoire; the second lets escape sequences
    // switch to JIS X 0208.
    dataset.putAndInsertString(DCM_SpecificCharacterSet, "\\ISO 2022 IR 87");
    // ESC $ B starts two-byte characters and ESC ( B returns to ASCII before the ^ delimiter. The
    // pair ";3" is one character, expected below as e5 b1 b1.
    dataset.putAndInsertString(DCM_PatientName, "\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B");
    DcmItem* inherits = nullptr;
    dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, inherits, 0);
    // This item names no set of its own, so its escapes can only be decoded with the set of the
    // enclosing dataset.
    inherits->putAndInsertString(DCM_RequestedProcedureDescription, "\x1b$B6;It\x1b(B");
    DcmItem* own = nullptr;
    dataset.findOrCreateSequenceItem(DCM_RequestAttributesSequence, own, 1);
    // The item's own set overrides the inherited one: 0xfc is a Latin-1 u-umlaut and becomes c3
    // bc. The attribute must change with the text, or readers would decode the new bytes as
    // Latin-1.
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
        // XML 1.0 allows a tab but no form feed, so Replace changes just the \f.
        const QString expected = controls == Controls::Keep
            ? QStringLiteral("line\fpage\ttab")
            : QStringLiteral("line") + QChar(QChar::ReplacementCharacter) + QStringLiteral("page\ttab");
        EXPECT_EQ(textToUtf8ValueOf(dataset, DCM_ImageComments), expected);
        EXPECT_EQ(textToUtf8ValueOf(dataset, DCM_PatientID), QStringLiteral("P1"));
        // Plain ASCII needs no set; a rewritten value gets one.
        EXPECT_EQ(dataset.tagExists(DCM_SpecificCharacterSet), controls == Controls::Replace);
    }
}

// Bytes that are no character of the set in force become U+FFFD, so the text is UTF-8 throughout;
// a value is read whole, past a NUL inside it.
TEST(DatasetTextToUtf8, BytesOfNoCharacterBecomeReplacementCharacters)
{
    const struct {
        const char* characterSet;  // null: none
        std::string value;
        QString converted;
    } cases[] = {
        {nullptr, "M\xfcller", QStringLiteral("M\uFFFDller")},
        {"ISO_IR 192", "Bad\xff\xc3", QStringLiteral("Bad\uFFFD\uFFFD")},
        {"ISO_IR 192", std::string("a\0b\xc3\xbc", 5), QStringLiteral("a") + QChar(0) + QStringLiteral("b\u00fc")},
    };
    for (const auto& c : cases) {
        DcmDataset dataset;
        if (c.characterSet)
            dataset.putAndInsertString(DCM_SpecificCharacterSet, c.characterSet);
        // The explicit length carries the NUL and what follows it into the element; a plain C
        // string would end there.
        dataset.putAndInsertString(DCM_ImageComments, c.value.data(), Uint32(c.value.size()));
        DatasetTextToUtf8::convert(dataset, Controls::Keep);
        char* bytes = nullptr;
        Uint32 length = 0;
        DcmElement* element = nullptr;
        ASSERT_TRUE(dataset.findAndGetElement(DCM_ImageComments, element).good());
        ASSERT_TRUE(element->getString(bytes, length).good());
        EXPECT_EQ(QString::fromUtf8(bytes, int(length)), c.converted) << c.value;
        EXPECT_EQ(textToUtf8ValueOf(dataset, DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
    }
}
