/*
 * Checks decodeDicomString and encodeDicomString against fixed byte strings in Latin-1, UTF-8 and
 * the ISO 2022 sets for Japanese and Korean. The third argument for decoding lists the delimiters
 * of a person name, "=^", or is empty for other text. Non-ASCII text is spelt in hex escapes, so
 * no result depends on the encoding a compiler assumes for the source. Beside the plain
 * conversions, the cases fix what comes back when a set is missing, unknown or doesn't fit the
 * bytes.
 */
#include "dicom/datasets/DicomStringCodec.h"

#include <gtest/gtest.h>

namespace {

// ESC $ B switches to JIS X 0208 and ESC ( B back to ASCII. The switch back stands before every ^
// and =, so the delimiters are plain ASCII bytes.
const char* const yamadaIso2022
    = "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B";
const char* const yamadaUtf8 = "Yamada^Tarou=\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e="
                               "\xe3\x82\x84\xe3\x81\xbe\xe3\x81\xa0^\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86";

}  // namespace

TEST(DicomStringCodec, Latin1RoundTripsByteForByte)
{
    const QByteArray bytes("\x4d\xfc\x6c\x6c\x65\x72");
    const QString text = decodeDicomString(bytes.constData(), QStringLiteral("ISO_IR 100"), "");
    EXPECT_EQ(text, QString::fromUtf8("M\xc3\xbcller"));
    EXPECT_EQ(encodeDicomString(text, QStringLiteral("ISO_IR 100")), bytes);
}

TEST(DicomStringCodec, Utf8PassesUnchanged)
{
    const QByteArray utf8 = QByteArray(yamadaUtf8) + "\\\xc3\x84rger";
    const QString text = decodeDicomString(utf8.constData(), QStringLiteral("ISO_IR 192"), "=^");
    EXPECT_EQ(text, QString::fromUtf8(utf8));
    EXPECT_EQ(encodeDicomString(text, QStringLiteral("ISO_IR 192")), utf8);
}

TEST(DicomStringCodec, WithoutCharacterSetTheLocalEncodingApplies)
{
    EXPECT_EQ(decodeDicomString("Doe^John", QString(), "=^"), QStringLiteral("Doe^John"));
    EXPECT_EQ(encodeDicomString(QStringLiteral("Doe^John"), QString()), QByteArray("Doe^John"));
    // A null pointer is valid input and gives an empty text; QString() compares equal to an empty
    // string as well as to a null one.
    EXPECT_EQ(decodeDicomString(nullptr, QStringLiteral("ISO_IR 100"), ""), QString());
}

TEST(DicomStringCodec, UnknownCharacterSetFallsBack)
{
    EXPECT_EQ(decodeDicomString("Doe^John", QStringLiteral("ISO_IR 999"), "=^"), QStringLiteral("Doe^John"));
    // Encoding falls back to Latin-1 here: U+00FC becomes the single byte FC, not the two bytes of
    // UTF-8.
    EXPECT_EQ(encodeDicomString(QString::fromUtf8("M\xc3\xbcller"), QStringLiteral("ISO_IR 999")),
              QByteArray("M\xfcller"));
}

TEST(DicomStringCodec, TextTheTargetLacksIsWrittenAsLatin1)
{
    const QString text = QString::fromUtf8("M\xc3\xbcller \xe5\xb1\xb1");
    // The kanji has no Latin-1 byte. Comparing with toLatin1() leaves it to Qt which byte stands
    // in its place.
    EXPECT_EQ(encodeDicomString(text, QStringLiteral("ISO_IR 100")), text.toLatin1());
}

TEST(DicomStringCodec, JapanesePersonNamesKeepTheirGroups)
{
    // An empty first value in the character set means the default repertoire; the next call names
    // it outright as ISO 2022 IR 6 and must give the same text.
    EXPECT_EQ(decodeDicomString(yamadaIso2022, QStringLiteral("\\ISO 2022 IR 87"), "=^"),
              QString::fromUtf8(yamadaUtf8));
    EXPECT_EQ(decodeDicomString(yamadaIso2022, QStringLiteral("ISO 2022 IR 6\\ISO 2022 IR 87"), "=^"),
              QString::fromUtf8(yamadaUtf8));

    // Half-width katakana in G1, JIS X 0201 romaji in G0.
    const char* const katakana = "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J="
                                 "\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J";
    // The katakana replace only the first group; section() from index 1 takes the other two groups
    // from the UTF-8 name.
    const QString expected = QString::fromUtf8("\xef\xbe\x94\xef\xbe\x8f\xef\xbe\x80\xef\xbe\x9e^"
                                               "\xef\xbe\x80\xef\xbe\x9b\xef\xbd\xb3=")
        + QString::fromUtf8(yamadaUtf8).section(QLatin1Char('='), 1);
    EXPECT_EQ(decodeDicomString(katakana, QStringLiteral("ISO 2022 IR 13\\ISO 2022 IR 87"), "=^"), expected);

    // JIS X 0212 (a supplementary kanji) after JIS X 0208.
    EXPECT_EQ(decodeDicomString("\x1b$(D\x30\x21\x1b(B^a", QStringLiteral("\\ISO 2022 IR 159"), "=^"),
              QString::fromUtf8("\xe4\xb8\x82^a"));
}

TEST(DicomStringCodec, UndecodableJapaneseFallsBackToTheLocalEncoding)
{
    const char* const unknownEscape = "Yamada\x1b$Zxx";
    // ESC $ Z selects no character set known here, so the whole value is read in the local
    // encoding, its ASCII start included.
    EXPECT_EQ(decodeDicomString(unknownEscape, QStringLiteral("\\ISO 2022 IR 87"), "=^"),
              QString::fromLocal8Bit(unknownEscape));
}

TEST(DicomStringCodec, PersonNameGroupsAreDecodedOneByOneWhenTheWholeFails)
{
    // The last phonetic component is not valid KS X 1001.
    const char* const name = "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xff\xff";
    // The bytes FF FF make the decoding of the whole name fail. The components before them must
    // still come out as Korean text, and the counts below show that no delimiter is lost; what
    // stands for the bad component is left open.
    const QString decoded = decodeDicomString(name, QStringLiteral("\\ISO 2022 IR 149"), "=^");
    EXPECT_TRUE(decoded.startsWith(QString::fromUtf8("Hong^Gildong=\xe6\xb4\xaa^\xe5\x90\x89\xe6\xb4\x9e="
                                                     "\xed\x99\x8d^")))
        << decoded.toStdString();
    EXPECT_EQ(decoded.count(QLatin1Char('=')), 2);
    EXPECT_EQ(decoded.count(QLatin1Char('^')), 3);

    // Without delimiters (any VR but PN) there is no piecewise attempt.
    EXPECT_EQ(decodeDicomString(name, QStringLiteral("\\ISO 2022 IR 149"), ""), QString::fromLocal8Bit(name));

    // The same name with a valid last component, B1 E6 B5 BF, decodes completely.
    const char* const korean
        = "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf";
    EXPECT_EQ(
        decodeDicomString(korean, QStringLiteral("\\ISO 2022 IR 149"), "=^"),
        QString::fromUtf8("Hong^Gildong=\xe6\xb4\xaa^\xe5\x90\x89\xe6\xb4\x9e=\xed\x99\x8d^\xea\xb8\xb8\xeb\x8f\x99"));
}
