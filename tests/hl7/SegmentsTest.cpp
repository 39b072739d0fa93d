/*
 * Checks the HL7 segment classes for both versions: which lines they refuse and with what error,
 * what they write back, and which values they expose. Tables of lines go through parseSegment, and
 * the round trip adds writeSegment. The value tests cast the result with parsedAs to reach the
 * fields of the concrete class, while the error segments are also built by hand with addError.
 */
#include "SegmentParsing.h"
#include "hl7/segments/OBX.h"
#include "hl7/segments/PID.h"
#include "hl7/segments/PV1.h"
#include "hl7/segments/ORC.h"
#include "hl7/segments/ZDS.h"
#include "hl7/segments/v231/ERR.h"
#include "hl7/segments/v251/ERR.h"
#include "hl7/segments/v251/IPC.h"
#include "hl7/segments/v251/OBR.h"
#include "hl7/segments/v251/TQ1.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace hl7;

namespace {

constexpr Version old = Version::V2_3_1;
constexpr Version current = Version::V2_5_1;

// A line of the given number of fields: the leading fields, empty ones, and a last one.
QByteArray withFields(const QByteArray& leading, int leadingCount, int count)
{
    // For "ORC|NW|1" with 2 leading fields and a count of 24, this adds 21 separators and "|x",
    // which puts x in field 24. The count must exceed leadingCount.
    return leading + QByteArray(count - leadingCount - 1, '|') + "|x";
}

// Position, repetition and component count from one. Repetition and component stay 0 when the
// error names the field as a whole. In HL7, code 101 is a missing required field, 102 a data type
// error and 103 a value not in its table.
struct Refusal {
    Version version;
    QByteArray line;
    int code;
    int position;
    int repetition = 0;
    int component = 0;
};

}

// Every refused segment reports the code and location the peer is answered with.
TEST(Segments, RefusedSegmentsReportTheirLocation)
{
    // Missing and malformed values differ: "OBR|1||||" gives 101 at field 4, but "OBR|1|||^^^",
    // with separators and no content, gives 102. An empty ORC-1 gives 103, like an unknown one.
    // "1^^^^&&&&" in PID-3 has five subcomponents in its fifth component, hence repetition 1 and
    // component 5. In the long PID row, Doe is field 5 and 22 more separators lead to field 27,
    // whose third component has 65 characters.
    const Refusal cases[] = {
        {old, "PID|1||1|", 101, 5},
        {old, "PID|-1||1||Doe", 102, 1},
        {old, "PID|1||1||Doe||19700101|A", 103, 8},
        {old, "PID|1||1||Doe||19700101|m", 103, 8},
        {old, "PID|1||1^^^^&&&&||Doe", 102, 3, 1, 5},
        {current, "PID|1||1||Doe" + QByteArray(22, '|') + "^^" + QByteArray(65, 'x'), 103, 27},
        {old, "PV1|1", 101, 2},
        {old, "PV1|1|C", 103, 2},
        {old, "PV1|1||x", 103, 2},
        {old, "PV1|1|I|||||||||||||A0~ZZ", 103, 15, 2},
        {old, "ORC|XX|1", 103, 1},
        {old, "ORC|NW", 101, 2},
        {old, "ORC||1", 103, 1},
        {old, "ORC|NW|1||||Q", 103, 6},
        {old, "ORC|NW|1^2^3^4^5", 102, 2},
        {old, "OBR|1|||^^^", 102, 4},
        {old, "OBR|1||||", 101, 4},
        {old, "OBR|1||", 101, 4},
        {old, "OBR|1|a^b^c^d^e||CT", 102, 2},
        {old, "ZDS|1.2.3^100^Application^DICOM", 102, 1},
        {old, "ZDS|", 102, 1},
        {current, "OBX|1|CWE|x", 103, 2},
        {current, "OBX|1||x", 101, 2},
        {current, "OBX|1|ST|x||a|||||||x", 101, 11},
        {current, "OBX|1|TS|x||yesterday", 102, 5, 1},
        {current, "OBX|1|TS|x||20240101~later", 102, 5, 2},
        {current, "OBX|1|RP|x||a^b^c^d^e", 102, 5, 1},
        {current, "OBX|1|RP|x||a^b&c&d&e", 102, 5, 1, 2},
        {current, "TQ1||", 102, 1},
        {current, "TQ1|A", 102, 1},
        {current, "TQ1|1||||||abc", 102, 7},
        {current, "IPC|1|2|3", 101, 4},
        {current, "IPC|1|2|a^b^c^d^e|4", 102, 3},
        {current, "ERR||PID^^5|101|E", 102, 2, 1, 3},
        {current, "ERR||PID^1|101", 101, 3},
        {current, "ERR||PID^1|101|F", 102, 4},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.line.toStdString());
        const ParsedSegment parsed = parseSegment(refusal.version, refusal.line);
        // EXPECT and not ASSERT, so that one wrong row hides neither its other values nor the rows
        // after it.
        EXPECT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.error.errorCode, refusal.code);
        EXPECT_EQ(parsed.error.fieldPosition, refusal.position);
        EXPECT_EQ(parsed.error.fieldRepetition, refusal.repetition);
        EXPECT_EQ(parsed.error.componentNumber, refusal.component);
        EXPECT_EQ(parsed.error.severity, Severity::Error);
    }
}

TEST(Segments, FieldCountLimitsDependOnTheVersion)
{
    // The three stems already hold the fields their segments require, such as PID-3, PID-5 and
    // OBX-11, so only the field count can cause a refusal.
    const QByteArray pid = "PID|1||x||x";
    const QByteArray orc = "ORC|NW|1";
    const QByteArray obx = "OBX|1|ST|x||||||||F";
    // Where a limit is pinned, one row has exactly the permitted number of fields and the next has
    // one more: 30 and 31 for the old PID, 39 and 40 for the current one. The current ORC and OBX
    // are tested only with accepted counts.
    const std::tuple<Version, QByteArray, bool> cases[] = {
        {old, withFields(pid, 5, 30), true},     {old, withFields(pid, 5, 31), false},
        {current, withFields(pid, 5, 39), true}, {current, withFields(pid, 5, 40), false},
        {old, withFields(orc, 2, 24), true},     {old, withFields(orc, 2, 25), false},
        {current, withFields(orc, 2, 31), true}, {old, withFields(obx, 11, 17), true},
        {old, withFields(obx, 11, 18), false},   {current, withFields(obx, 11, 25), true},
    };
    for (const auto& [version, line, ok] : cases) {
        SCOPED_TRACE(line.toStdString());
        const ParsedSegment parsed = parseSegment(version, line);
        EXPECT_EQ(parsed.ok, ok);
        if (!ok) {
            EXPECT_EQ(parsed.error.errorCode, 102);
            // Too many fields is an error of the whole segment, so no field is named and the
            // position is 0.
            EXPECT_EQ(parsed.error.fieldPosition, 0);
        }
    }
}

// Lines read and written again: the second column is what the writer gives back.
TEST(Segments, ReadAndWrittenBack)
{
    // Defaults depend on where the line ends. "PID|1||111||Doe" stops before PID-8 and gets U,
    // while the row that goes on to field 10 keeps PID-8 empty; ORC-6 and its D behave the same
    // way. Similarly, "IPC|||||||||AE1" passes with an empty IPC-4, although a line that stops at
    // IPC-3 is refused. Content is also lost on purpose: the unknown ORC-5 value ZZ, the empty
    // repetition in "A0~~B6", the second IPC modality and the extra ZDS field.
    const std::tuple<Version, QByteArray, QByteArray> cases[] = {
        {old, "ORC|NW|123", "ORC|NW|123||||D"},
        {old, "ORC|NW|123|||ZZ", "ORC|NW|123||||D"},
        {old, "ORC|NW|1|||||^^^20240102080000", "ORC|NW|1|||||^^^20240102080000"},
        {current, "ORC|NW|ORD-9^HIS|||SC||^^^20240102080000", "ORC|NW|ORD-9^HIS|||SC||^^^20240102080000"},
        {old, "OBR|abc|||CT", "OBR|0|||CT"},
        {current, "OBR|1|||CT|||||||||||||||||||||||||||||||||||||||||||x",
         "OBR|1|||CT|||||||||||||||||||||||||||||||||||||||||||x"},
        {old, "OBR|1|||CT|||||||||||||||||||||||||||||||||||||||||||x", "OBR|1|||CT" + QByteArray(40, '|')},
        {current, "OBR|1|||CT||||||||||||||||||||||||||||||1234&Smith&John&&Jr&Dr",
         "OBR|1|||CT||||||||||||||||||||||||||||||1234&Smith&John&&Jr&Dr"},
        {old, "PID|1||111~222||Doe^John||19700101|M|||Street||||||||||||||||||x",
         "PID|1||111~222||Doe^John||19700101|M|||Street||||||||||||||||||x"},
        {old, "PID|1||111||Doe|||||x", "PID|1||111||Doe|||||x"},
        {old, "PID|1||111||Doe", "PID|1||111||Doe|||U"},
        {old, "PV1|1|I|||||||||||||||||V1", "PV1|1|I|||||||||||||||||V1"},
        {old, "PV1|1|I|||||||||||||A0~~B6", "PV1|1|I|||||||||||||A0~B6"},
        {old, "ZDS|1.2.3|dropped", "ZDS|1.2.3"},
        {current, "TQ1|1||||||20240102080000", "TQ1|1||||||20240102080000"},
        {current, "TQ1|1|5", "TQ1|1|5"},
        {current, "IPC||||x", "IPC||||x"},
        {current, "IPC|1|2|3|4|MR~CT|||||x", "IPC|1|2|3|4|MR"},
        {current, "IPC|||||||||AE1", "IPC|||||||||AE1"},
        {current, "OBX|1|NM|29463-7^Body weight^LN||1234567|kg", "OBX|1|NM|29463-7^Body weight^LN||1.23457e+06|kg"},
        {current, "OBX|1|TS|x||20240305", "OBX|1|TS|x||20240305"},
        {current, "OBX|1|DT|x||20240305", "OBX|1|DT|x||20240305"},
        {current, "OBX|1|RP|x||ptr^app&uid&ISO^IM^JPEG", "OBX|1|RP|x||ptr^app&uid&ISO^IM^JPEG"},
        {current, "OBX|1|XCN|x||1^Doe^J", "OBX|1|XCN|x||1^Doe^J"},
        {current, "OBX|1|ST|x||a||||||F", "OBX|1|ST|x||a||||||F"},
        {old, "ERR|PID^3^5^101&Required field missing", "ERR|PID^3^5^101&Required field missing"},
        {old, "ERR|^0^0^999", "ERR|^0^0^999&"},
        {current, "ERR||PID^1^5|101^Required field missing|E", "ERR||PID^1^5|101^Required field missing|E"},
        {current, "ERR|||101|E", "ERR|||101^Required field missing|E"},
    };
    for (const auto& [version, line, written] : cases) {
        SCOPED_TRACE(line.toStdString());
        const ParsedSegment parsed = parseSegment(version, line);
        // ASSERT ends the whole test at the first refused line, because a segment whose parse
        // failed has no meaningful text to compare.
        ASSERT_TRUE(parsed.ok) << parsed.error.errorCode << " at " << parsed.error.fieldPosition;
        // Compared byte for byte, so reformatting shows: the NM value 1234567 comes back as
        // 1.23457e+06, with six significant digits.
        EXPECT_EQ(writeSegment(*parsed.segment), written);
    }
}

TEST(Segments, PatientValues)
{
    const auto pid = parsedAs<PID>(parseSegment(old, "PID|1||111~222||Gogh&van^Vincent||19530330|M"));
    // parsedAs gives null if the converter made another class, so this must come before the first
    // dereference.
    ASSERT_TRUE(pid);
    EXPECT_EQ(pid->patientId()->idNumber, "111");
    // The second subcomponent of the family name is its prefix and goes in front: "Gogh&van"
    // becomes "van Gogh".
    EXPECT_EQ(pid->dicomPersonName(), "van Gogh^Vincent");
    EXPECT_EQ(pid->sex, Sex::M);
    EXPECT_EQ(pid->dateTimeOfBirth.date(), QDate(1953, 3, 30));

    // The first name, with B in its seventh component, is passed over for the second.
    const auto names = parsedAs<PID>(parseSegment(current, "PID|1||1||Doe^John^^^^^B~Roe^Jane||||||||||||||||||||A"));
    EXPECT_EQ(names->dicomPersonName(), "Roe^Jane");
    // The old version refuses the same A with code 103.
    EXPECT_EQ(parsedAs<PID>(parseSegment(current, "PID|1||1||x|||A"))->sex, Sex::A);
    EXPECT_EQ(parsedAs<PID>(parseSegment(old, "PID|1||1||x||"))->sex, Sex::U);

    // Dates are taken relative to the current day so that the expected choice does not change as
    // time passes.
    const QString yesterday = QDate::currentDate().addDays(-1).toString("yyyyMMdd");
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    const auto dated = parsedAs<PID>(
        parseSegment(current, ("PID|1|EXT|A^^^^^^^" + today + "~B^^^^^^" + yesterday + "~C||x").toUtf8()));
    // A expires today, in component 8, and already counts as invalid. B has been in effect since
    // yesterday, in component 7, and comes before the undated C.
    EXPECT_EQ(dated->patientId()->idNumber, "B");
    const auto expired = parsedAs<PID>(parseSegment(current, ("PID|1|EXT|A^^^^^^^" + today + "||x").toUtf8()));
    // With no valid identifier left in PID-3, the one from PID-2 is used.
    EXPECT_EQ(expired->patientId()->idNumber, "EXT");

    const auto visit = parsedAs<PV1>(parseSegment(current, "PV1|1|C||||||1^Smith^Adam|||||||A0~B6||||V-1^^^H"));
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->ambulatoryStatus, QStringList({"A0", "B6"}));
    EXPECT_EQ(visit->visitNumber->idNumber, "V-1");
    EXPECT_EQ(visit->referringDoctors.front()->dicomPersonName(), "Smith^Adam");

    PV1& written = *visit;
    // Entry 60 lies beyond the 52 fields that serialise returns, so it must not lengthen the
    // segment.
    written.otherFields[60] = Field{{Repetition{"late", {}}}};
    EXPECT_EQ(written.serialise(nullptr).size(), 52u);
}

TEST(Segments, OrderValues)
{
    const auto orc = parsedAs<ORC>(parseSegment(old, "ORC|NW|123"));
    ASSERT_TRUE(orc);
    EXPECT_EQ(orc->orderControl, OrderControl::NW);
    EXPECT_EQ(orc->placerOrderNumber.entityIdentifier, "123");
    EXPECT_EQ(orc->responseFlag, ResponseFlag::D);
    // ORC-6 is empty here but the line reaches ORC-7, so the flag is None; the line above ends at
    // ORC-2 and gets the default D.
    EXPECT_EQ(parsedAs<ORC>(parseSegment(old, "ORC|NW|1|||||x"))->responseFlag, ResponseFlag::None);
    const auto timed = parsedAs<ORC>(parseSegment(old, "ORC|NW|1|||||^^^20240102080000"));
    EXPECT_EQ(timed->quantityTiming.front().startDateTime, QDateTime(QDate(2024, 1, 2), QTime(8, 0)));

    const auto obr = parsedAs<OBR>(parseSegment(current, "OBR|1|||CT||||||||||||||||||||||||||||||^20240101"));
    ASSERT_TRUE(obr);
    // The technician field has a time in its second component but no name, which must give an
    // empty string.
    EXPECT_EQ(obr->technicianDicomName(), "");
    const auto named
        = parsedAs<OBR>(parseSegment(current, "OBR|1|||CT||||||||||||||||||||||||||||||1234&Smith&John&&Jr&Dr"));
    // HL7 puts the suffix before the prefix and DICOM the other way round, so Jr and Dr change
    // places; the empty middle name keeps its separator.
    EXPECT_EQ(named->technicianDicomName(), "Smith^John^^Dr^Jr");
    const auto cm = parsedAs<OBR>(parseSegment(old, "OBR|1|||CT||||||||||||||||||||||||||||||1234&Smith&John&&Jr&Dr"));
    EXPECT_EQ(cm->technicianDicomName(), "Smith^John^^Dr^Jr");

    EXPECT_EQ(parsedAs<ZDS>(parseSegment(old, "ZDS|1.2.3"))->studyInstanceUid, "1.2.3");

    const auto ipc = parsedAs<v251::IPC>(parseSegment(current, "IPC|A1|RP1|1.2.3|SPS1|CT^CT scan^DCM|P1||L1|CT_AE"));
    ASSERT_TRUE(ipc);
    EXPECT_EQ(ipc->scheduledAeTitle, "CT_AE");
    EXPECT_EQ(ipc->modality.identifier, "CT");
}

TEST(Segments, WeightAndHeightObservations)
{
    const auto observe = [](const QByteArray& line) { return parsedAs<OBX>(parseSegment(current, line)); };
    // Must exist before the loop runs, since the messages checked at the end are logged there.
    LogCapture log;
    // Results are in kilograms and metres, so 72500 g gives 72.5 and 180 cm gives 1.8; 0 means
    // nothing usable was found. A missing unit is read as kg or m, but an unsupported one such as
    // lb discards the value. The row with "x^^L^3141-9^^LN" is recognised by its alternate code.
    const std::tuple<QByteArray, double, double> cases[] = {
        {"OBX|1|NM|29463-7^Body weight^LN||72.5|kg", 72.5, 0},
        {"OBX|1|NM|29463-7^Body weight^LN||72500|g", 72.5, 0},
        {"OBX|1|NM|29463-7^Body weight^LN||72.5|lb", 0, 0},
        {"OBX|1|NM|29463-7^Body weight^LN||72.5", 72.5, 0},
        {"OBX|1|NM|188752^^MDC||60|kg", 60, 0},
        {"OBX|1|NM|x^^L^3141-9^^LN||61|kg", 61, 0},
        {"OBX|1|NM|8302-2^^LN||180|cm", 0, 1.8},
        {"OBX|1|NM|248334005^^SCT||1800|mm", 0, 1.8},
        {"OBX|1|NM|8302-2^^LN||1.8", 0, 1.8},
        {"OBX|1|NM|27113001^^LN^27113001^^SCT||70|kg", 0, 0},
    };
    for (const auto& [line, weight, height] : cases) {
        SCOPED_TRACE(line.toStdString());
        const auto obx = observe(line);
        ASSERT_TRUE(obx);
        // Both functions see every row, which also shows that a weight is not taken for a height
        // or the reverse.
        EXPECT_DOUBLE_EQ(bodyWeight(std::vector{obx}), weight);
        EXPECT_DOUBLE_EQ(bodyHeight(std::vector{obx}), height);
    }
    EXPECT_TRUE(log.contains("Weight units 'lb' is unsupported. Value ignored."));
    EXPECT_TRUE(log.contains("Weight units is empty. Interpreted as kilogramm"));
    EXPECT_TRUE(log.contains("Height units is empty. Interpreted as meter"));
    // With two usable weights the first in the list wins: 50, not 90.
    EXPECT_DOUBLE_EQ(
        bodyWeight(std::vector{observe("OBX|1|NM|29463-7^^LN||50|kg"), observe("OBX|2|NM|29463-7^^LN||90|kg")}), 50);
    // An ST value is held as text even if its code means body weight, so asking for a number
    // throws.
    EXPECT_THROW(observe("OBX|1|ST|29463-7^^LN||heavy|kg")->numericValue(), std::bad_variant_access);
}

TEST(Segments, ErrorSegmentsOfBothVersions)
{
    ErrorRecord record;
    record.segmentId = "PID";
    record.fieldPosition = 5;
    record.errorCode = 101;
    v251::ERR located;
    located.addError(record);
    // The record has no segment sequence, so that component stays empty, and the text is looked up
    // from code 101.
    EXPECT_EQ(writeSegment(located), "ERR||PID^^5|101^Required field missing|E");
    located.addError(record);
    // A second record adds a location repetition to ERR-2, even when identical, while the code is
    // written once.
    EXPECT_EQ(writeSegment(located), "ERR||PID^^5~PID^^5|101^Required field missing|E");

    ErrorRecord internal;
    internal.errorCode = 207;
    v251::ERR texted;
    texted.addError(internal);
    texted.errorTexts[0] = "disk full";
    // The free text goes to the ninth component of ERR-3, and ERR-2 stays empty because the record
    // names no segment.
    EXPECT_EQ(writeSegment(texted), "ERR|||207^Application internal error^^^^^^^disk full|E");
    v231::ERR plain;
    plain.addError(internal);
    // The old layout keeps location and code in one field and writes the unset numbers as 0.
    EXPECT_EQ(writeSegment(plain), "ERR|^0^0^207&Application internal error");

    const auto read = parsedAs<v231::ERR>(parseSegment(old, "ERR|MSH^1^9^200&Unsupported message type~PID~PID^x"));
    // Each repetition becomes one error, even if incomplete: a bare "PID" sets just the segment
    // id, and the unreadable sequence "x" is read as 0 without refusing the line.
    ASSERT_EQ(read->errors.size(), 3u);
    EXPECT_EQ(read->errors[0].errorCode, 200);
    EXPECT_EQ(read->errors[0].fieldPosition, 9);
    EXPECT_EQ(read->errors[1].segmentId, "PID");
    EXPECT_EQ(read->errors[2].segmentSequence, 0);
}
