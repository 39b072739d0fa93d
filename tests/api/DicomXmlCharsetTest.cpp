/*
 * Checks DicomXmlCharset::of against a table that pairs a DICOM specific character set with the
 * HTTP charset name expected for it. An empty expected name means that the set must give no
 * charset.
 */
#include "api/DicomXmlCharset.h"

#include <gtest/gtest.h>

TEST(DicomXmlCharsetTest, OnlySingleSetsWithOneHttpNameGiveACharset)
{
    // Matching is case-sensitive: "ISO_IR 192" gives UTF-8, but "iso_ir 192" gives nothing. The
    // doubled backslash is one character in the value, the DICOM separator between several values.
    const struct {
        const char* specificCharacterSet;
        const char* charset;
    } cases[] = {
        {"ISO_IR 100", "ISO-8859-1"},
        {"ISO_IR 101", "ISO-8859-2"},
        {"ISO_IR 109", "ISO-8859-3"},
        {"ISO_IR 110", "ISO-8859-4"},
        {"ISO_IR 144", "ISO-8859-5"},
        {"ISO_IR 127", "ISO-8859-6"},
        {"ISO_IR 126", "ISO-8859-7"},
        {"ISO_IR 138", "ISO-8859-8"},
        {"ISO_IR 148", "ISO-8859-9"},
        {"ISO_IR 192", "UTF-8"},
        {"Windows-1251", "Windows-1251"},
        // Sets without one name, code extensions, several values and absence give none.
        {"ISO_IR 13", ""},
        {"ISO_IR 166", ""},
        {"ISO 2022 IR 6", ""},
        {"ISO 2022 IR 100", ""},
        {"ISO 2022 IR 87", ""},
        {"ISO 2022 IR 149", ""},
        {"GB18030", ""},
        {"GBK", ""},
        {"ISO_IR 100\\ISO_IR 192", ""},
        {"iso_ir 192", ""},
        {"", ""},
    };
    for (const auto& row : cases)
        EXPECT_EQ(DicomXmlCharset::of(QString::fromLatin1(row.specificCharacterSet)), QString::fromLatin1(row.charset))
            << row.specificCharacterSet;
}
