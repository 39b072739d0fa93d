/*
 * Runs HL7 composite data types of versions 2.3.1 and 2.5.1 from raw text to typed members and
 * back. Text goes through the field splitter, a type's parse, its serialise and the joiner, and
 * the tests compare the resulting bytes, the error record or single members. The two table tests
 * hide the differing parse signatures behind one callable, so a row needs just a type, a text and
 * the expected outcome. The other tests cover members after reading, values built in code, the
 * name made for DICOM and nested parts. Text is converted with the UTF-8 codec, and the separators
 * are the default ones.
 */
#include "hl7/encoding/FieldJoiner.h"
#include "hl7/encoding/FieldSplitter.h"
#include "hl7/types/CE.h"
#include "hl7/types/CQ.h"
#include "hl7/types/EI.h"
#include "hl7/types/TQ.h"
#include "hl7/types/v231/CM.h"
#include "hl7/types/v231/CX.h"
#include "hl7/types/v231/ED.h"
#include "hl7/types/v231/XCN.h"
#include "hl7/types/v231/XPN.h"
#include "hl7/types/v251/CX.h"
#include "hl7/types/v251/ED.h"
#include "hl7/types/v251/XCN.h"
#include "hl7/types/v251/XPN.h"
#include "support/QtPrinters.h"

#include <QTextCodec>

#include <gtest/gtest.h>

#include <functional>

using namespace hl7;

namespace {

// Qt owns the codec it returns, so callers must not delete it.
QTextCodec* dataTypesTestUtf8()
{
    return QTextCodec::codecForName("UTF-8");
}

// Splits the text as a whole segment body and keeps the first repetition of the first field. An
// unescaped | or ~ in a test text would therefore silently cut off what follows. Empty text is
// fine, because the splitter still gives one field with one empty repetition.
Repetition repetition(const QByteArray& text)
{
    return splitFields(text, {}).front().repetitions.first();
}

// Joining puts the escapes back, so expected texts are in wire form: a member holding x|y comes
// out as x\F\y.
QByteArray wire(const Repetition& value)
{
    return joinRepetition(value, {});
}

// Reads a repetition into a new value of a type and reports the record the reading left.
struct DataTypesTestReading {
    bool ok;
    // Stays as default-constructed unless parse fills it in; a successful reading is expected to
    // leave errorCode at 0.
    ErrorRecord error;
    // Filled in even when the reading failed; the failure test does not look at it.
    QByteArray written;
};
using ReadWrite = std::function<DataTypesTestReading(const Repetition&)>;

// Types whose reader takes an error record.
template <typename Type>
ReadWrite checked()
{
    return [](const Repetition& read) {
        Type value;
        DataTypesTestReading reading{false, {}, {}};
        reading.ok = value.parse(read, reading.error, dataTypesTestUtf8());
        // Runs whatever parse returned, so a refused text also sends a partly filled value through
        // serialise.
        reading.written = wire(value.serialise(dataTypesTestUtf8()));
        return reading;
    };
}

// Types whose reader never fails.
template <typename Type>
ReadWrite unchecked()
{
    return [](const Repetition& read) {
        Type value;
        value.parse(read, dataTypesTestUtf8());
        // These types report nothing, so ok is fixed to true and the error is left at its default.
        // The shared checks on both then pass trivially, and the written bytes are what the row
        // really tests.
        return DataTypesTestReading{true, {}, wire(value.serialise(dataTypesTestUtf8()))};
    };
}

struct TypeCase {
    // Only labels the trace of a failing row, for example to tell the CX of 2.3.1 from that of
    // 2.5.1.
    const char* type;
    ReadWrite readWrite;
    QByteArray text;
    QByteArray written;  // what the type writes back after reading the text
};

}

// Each type of both versions reads real-world values and writes them back.
TEST(DataTypes, ReadAndWriteBack)
{
    const auto ce = unchecked<types::CE>();
    const auto ei = checked<types::EI>();
    const auto cx231 = checked<v231::types::CX>();
    const auto cx251 = checked<v251::types::CX>();
    const auto xpn231 = unchecked<v231::types::XPN>();
    const auto xpn251 = unchecked<v251::types::XPN>();
    const auto xcn231 = checked<v231::types::XCN>();
    const auto xcn251 = checked<v251::types::XCN>();
    const auto ed231 = checked<v231::types::ED>();
    const auto ed251 = checked<v251::types::ED>();
    const auto cm = checked<v231::types::CM>();
    const auto cq = checked<types::CQ>();
    const auto tq = unchecked<types::TQ>();
    // Where the last two columns differ, the row pins what a round trip drops. Trailing empty
    // components go ("X^^" gives "X"), and so do components past those the type models: CE loses
    // its seventh, and the CX of 2.3.1 loses the date that the CX of 2.5.1 keeps. An unreadable
    // date or number is dropped without an error ("1^^^^^^notadate" gives "1"). A numeric zero is
    // written as nothing, so "0^Smith" gives "^Smith". Doubled backslashes are C++ literals for
    // single ones on the wire.
    const TypeCase cases[] = {
        {"CE", ce, "CT", "CT"},
        {"CE", ce, "CTHEAD^CT Head \\S\\ Neck^L^^^", "CTHEAD^CT Head \\S\\ Neck^L"},
        {"CE", ce, "A^^^^B", "A^^^^B"},
        {"CE", ce, "1^2^3^4^5^6^7", "1^2^3^4^5^6"},
        {"CE", ce, "", ""},
        {"EI", ei, "ORD1234^RIS", "ORD1234^RIS"},
        {"EI", ei, "1^^^ISO", "1^^^ISO"},
        {"EI", ei, "1.2.840.99.1^HIS^1.2.3", "1.2.840.99.1^HIS^1.2.3"},
        {"EI", ei, "X^^", "X"},
        {"CX 2.3.1", cx231, "PID12345^^^HOSP^MR", "PID12345^^^HOSP^MR"},
        {"CX 2.3.1", cx231, "998877^^^NATIONAL&1.2.250.1&ISO^NI^FAC", "998877^^^NATIONAL&1.2.250.1&ISO^NI^FAC"},
        {"CX 2.3.1", cx231, "123^^^^^^20240102", "123"},
        {"CX 2.3.1", cx231, "V0001", "V0001"},
        {"CX 2.5.1", cx251, "123^^^^^^20240102", "123^^^^^^20240102"},
        {"CX 2.5.1", cx251, "P-77^^^CLINIC&1.2.3&ISO^MR^^20200101^20301231^US&United States^DEPT&&&&&&&&orig",
         "P-77^^^CLINIC&1.2.3&ISO^MR^^20200101^20301231^US&United States^DEPT&&&&&&&&orig"},
        {"CX 2.5.1", cx251, "1^^^^^^^^^&&&&&&v1&v2&orig", "1"},
        {"CX 2.5.1", cx251, "1^^^^^^notadate", "1"},
        {"XPN 2.3.1", xpn231, "Doe&van^John^Q^Jr^Dr", "Doe&van^John^Q^Jr^Dr"},
        {"XPN 2.3.1", xpn231, "Doe", "Doe"},
        {"XPN 2.3.1", xpn231, "Doe^John^^^^^L^A^extra", "Doe^John^^^^^L^A"},
        {"XPN 2.5.1", xpn251, "M\\X0D\\ller&von&M\\E\\ller^Anna^Maria", "M\\X0D\\ller&von&M\\E\\ller^Anna^Maria"},
        {"XPN 2.5.1", xpn251, "Smith^Anna^^^^^M^^^X^^Y", "Smith^Anna^^^^^M^^^X^^Y"},
        {"XPN 2.5.1", xpn251, "Doe", "Doe"},
        {"XPN 2.5.1", xpn251, "O\\S\\Brien&&O'Brien^Sean", "O\\S\\Brien&&O'Brien^Sean"},
        {"XCN 2.3.1", xcn231, "1234^Smith&de^Adam^^^Dr^MD", "1234^Smith&de^Adam^^^Dr^MD"},
        {"XCN 2.3.1", xcn231, "1234", "1234"},
        {"XCN 2.3.1", xcn231, "0^Smith", "^Smith"},
        {"XCN 2.3.1", xcn231, "1234^Smith^John^^^^^^^L^x&y", "1234^Smith^John^^^^^^^L^x&y"},
        {"XCN 2.3.1", xcn231, "", ""},
        {"XCN 2.5.1", xcn251, "4711^Brown&&Brown^Bob^^^Dr", "4711^Brown&&Brown^Bob^^^Dr"},
        {"ED 2.3.1", ed231, "HIS^Application^PDF^Base64^JVBERi0xLjQK", "HIS^Application^PDF^Base64^JVBERi0xLjQK"},
        {"ED 2.3.1", ed231, "^TEXT^^A^line one\\.br\\line two", "^TEXT^^A^line one\\.br\\line two"},
        {"ED 2.5.1", ed251, "HIS&1.2&ISO^AP^PDF^Base64^JVBE^extra", "HIS&1.2&ISO^AP^PDF^Base64^JVBE"},
        {"ED 2.5.1", ed251, "^multipart^^Hex^0A0B", "^multipart^^Hex^0A0B"},
        {"CM", cm, "tech1&Jones&Ann^20240305090000^20240305093000", "tech1&Jones&Ann^20240305090000^20240305093000"},
        {"CM", cm, "t^^^^^^FAC&1.2&ISO^^^B^3", "t^^^^^^FAC&1.2&ISO^^^B^3"},
        {"CM", cm, "1&2&3&4&5&6&7&8&9^^^POC^R1^B2", "1&2&3&4&5&6&7&8&9^^^POC^R1^B2"},
        {"CM", cm, "tech1", "tech1"},
        {"CQ", cq, "1^min&minutes&UCUM", "1^min&minutes&UCUM"},
        {"CQ", cq, "^min", "^min"},
        {"CQ", cq, "0^min", "^min"},
        {"CQ", cq, "abc", ""},
        {"CQ", cq, "5", "5"},
        {"TQ", tq, "^^^20240101120000", "^^^20240101120000"},
        {"TQ", tq, "1^once^^20240101^^R", "1^once^^20240101^^R"},
        {"TQ", tq, "^^^20240305090000^20240305100000", "^^^20240305090000^20240305100000"},
        {"TQ", tq, "^^^^20240305100000", "^^^^20240305100000"},
        {"TQ", tq, "^^^junk^^R", "^^^^^R"},
        {"TQ", tq, "Once", "Once"},
        {"TQ", tq, "", ""},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.text.toStdString());
        const DataTypesTestReading reading = c.readWrite(repetition(c.text));
        EXPECT_TRUE(reading.ok);
        EXPECT_EQ(reading.error.errorCode, 0);
        // Compared as std::string so that a failing row prints readable text.
        EXPECT_EQ(reading.written.toStdString(), c.written.toStdString());
    }
}

// Pins which code and component a refused text reports. In these rows 101 goes with ED texts that
// lack a needed part, 103 with a type or encoding word that ED does not accept, and 102 with text
// of the wrong shape, such as letters in a numeric id or too many parts.
TEST(DataTypes, ReadingFailuresNameCodeAndComponent)
{
    struct Case {
        const char* type;
        ReadWrite readWrite;
        QByteArray text;
        int code;
        // Counted from 1. It is 0 when the complaint is about the number of components as a whole,
        // as for "1^2^3^4^5" read as an EI, which has four.
        int component;
    };
    const auto cx231 = checked<v231::types::CX>();
    const auto cx251 = checked<v251::types::CX>();
    const auto ed231 = checked<v231::types::ED>();
    const auto ed251 = checked<v251::types::ED>();
    const auto xcn231 = checked<v231::types::XCN>();
    const auto xcn251 = checked<v251::types::XCN>();
    const auto cm = checked<v231::types::CM>();
    // "1^^^A&B&C&D" fails at component 4 because a nested designator takes three parts and this
    // one has four. A good component after the bad one does not change the report:
    // "1^^^^^A&B&C&D^20240101" still names 6. The first component of CM takes nine parts, as the
    // round-trip table shows, so ten are refused. ED 2.3.1 expects the word Application where
    // 2.5.1 expects AP, and each refuses the other's form.
    const Case cases[] = {
        {"CX 2.3.1", cx231, "1^^^A&B&C&D", 102, 4},
        {"CX 2.5.1", cx251, "1^^^^A&B&C&D", 102, 5},
        {"CX 2.5.1", cx251, "1^^^^^A&B&C&D^20240101", 102, 6},
        {"EI", checked<types::EI>(), "1^2^3^4^5", 102, 0},
        {"XCN 2.3.1", xcn231, "SMITH", 102, 1},
        {"XCN 2.3.1", xcn231, "12a^Smith", 102, 1},
        {"XCN 2.5.1", xcn251, "1^&van", 102, 2},
        {"ED 2.3.1", ed231, "x", 101, 1},
        {"ED 2.3.1", ed231, "HIS^Application^PDF", 101, 4},
        {"ED 2.3.1", ed231, "HIS^AP^PDF^A^x", 103, 2},
        {"ED 2.5.1", ed251, "HIS^Application^PDF^A^x", 103, 2},
        {"ED 2.5.1", ed251, "HIS^AP^^B64^x", 103, 4},
        {"ED 2.5.1", ed251, "HIS^AP^^A^", 101, 5},
        {"ED 2.5.1", ed251, "A&B&C&D^AP^^A^x", 102, 1},
        {"CM", cm, "1^2^3^4^5^6^7^8^9^10^11^12", 102, 0},
        {"CM", cm, "1&2&3&4&5&6&7&8&9&10", 102, 1},
        {"CM", cm, "t^^^^^^A&B&C&D", 102, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.text.toStdString());
        const DataTypesTestReading reading = c.readWrite(repetition(c.text));
        EXPECT_FALSE(reading.ok);
        EXPECT_EQ(reading.error.errorCode, c.code);
        EXPECT_EQ(reading.error.componentNumber, c.component);
        EXPECT_EQ(reading.error.severity, Severity::Error);
    }
    // The family name rule of 2.5.1 does not apply to 2.3.1.
    EXPECT_TRUE(xcn231(repetition("1^&van")).ok);
}

// A round trip still comes out right if reading and writing swap the same two members, so this
// test looks at the members themselves.
TEST(DataTypes, PartsLandWhereTheyBelong)
{
    types::CE ce;
    // Text without a component separator arrives as the repetition's own value with an empty
    // component list, and the type must take that as its first component.
    ce.parse(repetition("CT"), dataTypesTestUtf8());
    EXPECT_EQ(ce.identifier, "CT");
    EXPECT_TRUE(ce.text.isEmpty() && ce.alternateCodingSystem.isEmpty());
    // Reads the same type one level down, from the subcomponents of a single component, which is
    // the shape the units have inside a CQ. The index counts from 0, so this is the second
    // component.
    ce.parseComponent(repetition("^min&minutes&UCUM").components.at(1), dataTypesTestUtf8());
    EXPECT_EQ(ce.text, "minutes");

    v231::types::XCN xcn;
    ErrorRecord error;
    ASSERT_TRUE(xcn.parse(repetition("1234^Smith^John"), error, dataTypesTestUtf8()));
    EXPECT_EQ(xcn.idNumber, 1234);
    EXPECT_EQ(xcn.family.familyName, "Smith");
    EXPECT_EQ(xcn.givenName, "John");

    v251::types::XPN xpn;
    xpn.parse(repetition("M\\X0D\\ller&von&M\\E\\ller^Anna"), dataTypesTestUtf8());
    EXPECT_EQ(xpn.familyName.surname, "M\rller");
    EXPECT_EQ(xpn.familyName.ownSurnamePrefix, "von");
    EXPECT_EQ(xpn.familyName.ownSurname, "M\\ller");

    v251::types::CX cx;
    ASSERT_TRUE(cx.parse(repetition("P-77^^^CLINIC&1.2.3&ISO^MR^^20200101"), error, dataTypesTestUtf8()));
    EXPECT_EQ(cx.assigningAuthority.universalId, "1.2.3");
    // This component is itself a designator, so a lone "MR" lands in its first part.
    EXPECT_EQ(cx.identifierTypeCode.namespaceId, "MR");
    EXPECT_EQ(cx.effectiveDate, QDate(2020, 1, 1));

    types::TQ tq;
    tq.parse(repetition("1^once^^20240101^^R"), dataTypesTestUtf8());
    // A date without a time is read as local midnight.
    EXPECT_EQ(tq.startDateTime, QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
    EXPECT_FALSE(tq.endDateTime.isValid());
    // Components 1, 2 and 6 hold text outside the two times, which makes three. The empty third
    // one is not counted.
    EXPECT_EQ(tq.otherComponents.size(), 3u);

    v231::types::CM cm;
    ASSERT_TRUE(cm.parse(repetition("tech1&Jones&Ann^20240305090000^^POC^^^FAC^^^B"), error, dataTypesTestUtf8()));
    // The first component is kept as a list of its subcomponents, indexed from 0.
    EXPECT_EQ(cm.name.at(1), "Jones");
    EXPECT_EQ(cm.startDateTime, QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    EXPECT_EQ(cm.pointOfCare, "POC");
    EXPECT_EQ(cm.facility.namespaceId, "FAC");
    // Building is the tenth component; the empty ones before it must still be counted for it to
    // land here.
    EXPECT_EQ(cm.building, "B");

    types::CQ cq;
    // An unreadable quantity is accepted and becomes 0, and the units are still read. In memory it
    // can't be told from a quantity sent as 0.
    ASSERT_TRUE(cq.parse(repetition("abc^min"), error, dataTypesTestUtf8()));
    EXPECT_EQ(cq.quantity, 0);
    EXPECT_EQ(cq.units.identifier, "min");
}

TEST(DataTypes, WritesValuesBuiltInCode)
{
    v251::types::CX cx;
    cx.idNumber = "123";
    cx.effectiveDate = QDate(2024, 1, 2);
    EXPECT_EQ(wire(cx.serialise(dataTypesTestUtf8())), "123^^^^^^20240102");
    // A version id alone does not make the coded value count as filled, so the bytes stay the
    // same. Once an earlier part has content, later parts are written, as "DEPT&&&&&&&&orig" in
    // the round-trip table shows.
    cx.assigningJurisdiction.codingSystemVersionId = "v1";
    EXPECT_EQ(wire(cx.serialise(dataTypesTestUtf8())), "123^^^^^^20240102")
        << "a coded value with content only in parts 7 to 9";

    types::CE ce;
    ce.identifier = "A";
    ce.alternateText = "B";
    // Components 2 to 4 are empty but keep their separators, because the alternate text must stay
    // in fifth place.
    EXPECT_EQ(wire(ce.serialise(dataTypesTestUtf8())), "A^^^^B");

    types::EI ei;
    ei.entityIdentifier = "1";
    ei.universalIdType = "ISO";
    EXPECT_EQ(wire(ei.serialise(dataTypesTestUtf8())), "1^^^ISO");

    v231::types::XPN xpn231;
    // Aggregate initialisation depends on the order of the members: the name first, then its
    // prefix.
    xpn231.family = {"Doe", "van"};
    EXPECT_EQ(wire(xpn231.serialise(dataTypesTestUtf8())), "Doe&van");

    v251::types::XPN xpn251;
    EXPECT_TRUE(xpn251.isEmpty());
    xpn251.middleName = "Maria";
    EXPECT_FALSE(xpn251.isEmpty());
    EXPECT_EQ(wire(xpn251.serialise(dataTypesTestUtf8())), "^^Maria");

    types::CQ cq;
    cq.units.identifier = "min";
    // The quantity was never set, and it is written as an empty component rather than as 0.
    EXPECT_EQ(wire(cq.serialise(dataTypesTestUtf8())), "^min");

    v231::types::ED ed;
    ASSERT_TRUE(ed.setTypeOfData("Image"));
    // A refused word leaves the earlier one in place, which is why Image is still written below.
    EXPECT_FALSE(ed.setTypeOfData("IM"));
    ed.encoding = "A";
    ed.data = "x|y";
    EXPECT_EQ(wire(ed.serialise(dataTypesTestUtf8())), "^Image^^A^x\\F\\y");
    // Assigning the member directly goes past the check in setTypeOfData. The component then comes
    // out empty while encoding and data keep their positions.
    ed.typeOfData = 7;
    EXPECT_EQ(wire(ed.serialise(dataTypesTestUtf8())), "^^^A^x\\F\\y");
}

// The DICOM name puts the family prefix before the surname with a space and swaps the last two
// parts: "^Smith&de^John^Paul^Jr^Dr" becomes "de Smith^John^Paul^Dr^Jr". The degree in component 7
// is left out. Component 10 decides whether there is a name: D gives an empty one, while L or
// nothing gives the usual one.
TEST(DataTypes, PersonNameForDicom)
{
    struct Case {
        QByteArray text;
        const char* name231;
        // A null pointer means that 2.5.1 must refuse the text, whereas an empty string means that
        // it is read but yields no name.
        const char* name251;
    };
    // Trailing empty components carry nothing and are left out.
    const Case cases[] = {
        {"1^Smith^John", "Smith^John", "Smith^John"},
        {"1^Smith^John^^^^^^^D", "", ""},
        {"1^Smith^John^^^^^^^L", "Smith^John", "Smith^John"},
        {"1^Smith^John^^^^MD", "Smith^John", "Smith^John"},
        {"^Smith&de^John^Paul^Jr^Dr", "de Smith^John^Paul^Dr^Jr", "de Smith^John^Paul^Dr^Jr"},
        {"^Smith&von^John", "von Smith^John", "von Smith^John"},
        // 2.5.1 refuses a family name without surname.
        {"^&von", "von", nullptr},
        {"1234", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        v231::types::XCN xcn231;
        v251::types::XCN xcn251;
        ErrorRecord error;
        // ASSERT leaves the whole test, so a failure here also skips the remaining rows.
        ASSERT_TRUE(xcn231.parse(repetition(c.text), error, dataTypesTestUtf8()));
        EXPECT_EQ(xcn231.dicomPersonName(), c.name231);
        EXPECT_EQ(xcn251.parse(repetition(c.text), error, dataTypesTestUtf8()), c.name251 != nullptr);
        // After a refused reading there is no expected name to compare with.
        if (c.name251) {
            EXPECT_EQ(xcn251.dicomPersonName(), c.name251);
        }
    }
}

// The leading "x^" in the texts is needed because plain text has no component list, and at(1)
// would then be out of range.
TEST(DataTypes, NestedDesignatorAndFamilyName)
{
    types::HD hd;
    EXPECT_FALSE(hd.parse(repetition("x^A&B&C&D").components.at(1), dataTypesTestUtf8()));
    ASSERT_TRUE(hd.parse(repetition("x^A&&ISO").components.at(1), dataTypesTestUtf8()));
    EXPECT_EQ(hd.universalIdType, "ISO");
    // The empty middle part keeps its separator, so ISO stays in third place.
    EXPECT_EQ(joinComponent(hd.serialise(dataTypesTestUtf8()), {}), "A&&ISO");

    types::FN fn;
    // A family name needs a surname: an empty component fails, and so does one with only a prefix.
    EXPECT_FALSE(fn.parse(Component(), dataTypesTestUtf8()));
    EXPECT_FALSE(fn.parse(repetition("x^&van").components.at(1), dataTypesTestUtf8()));
    EXPECT_TRUE(fn.parse(repetition("x^Doe&&x").components.at(1), dataTypesTestUtf8()));
    EXPECT_EQ(fn.ownSurname, "x");
}
