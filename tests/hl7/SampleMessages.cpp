/*
 * Holds three order messages as raw wire text and converts between their text, segment and field
 * forms. sampleMessages pairs each text with a name, segmentLines cuts a text into lines,
 * fieldsOfLine turns a line into fields, and lineOfFields rebuilds it. Both field functions use
 * default EncodingCharacters and ignore MSH-2, so a text must be written with those delimiters.
 */
#include "SampleMessages.h"

#include "hl7/encoding/FieldJoiner.h"
#include "hl7/encoding/FieldSplitter.h"

namespace {

// Every escape sequence appears in these texts: \F\ \S\ \T\ \R\ \E\ \X0D\ \.br\.
const char* const sampleOrm231
    = "MSH|^~\\&|RIS|HOSPITAL|PACS-HL7-Service1|RADIOLOGY|20240305081500||ORM^O01|MSG00001|P|2.3.1|||AL|NE\r"
      "PID|1||PID12345^^^HOSP^MR~998877^^^NATIONAL&1.2.250.1&ISO^NI||Doe&van^John^Q^Jr^Dr||19700101|M|||"
      "12 Main St\\F\\Apt 3^^Springfield^IL^62701||(555)555-1234\r"
      "PV1|1|O|RAD^ROOM1^BED2||||1234^Smith&de^Adam^^^Dr^MD|||||||||||V0001\r"
      "ORC|NW|ORD1234^RIS|FIL5678^PACS||SC||^^^20240305090000^^R||20240305081500|||1234^Smith^Adam\r"
      "OBR|1|ORD1234^RIS|FIL5678^PACS|CTHEAD^CT Head \\S\\ Neck^L||||||||||||1234^Smith^Adam||ACC0001|||||CT"
      "||||||||||tech1&Jones&Ann^20240305090000^20240305093000\r"
      "NTE|1||Claustrophobic\\.br\\Sedation on request \\E\\ see note\\X0D\\Call \\T\\ ask\\R\\wait";

const char* const sampleOmg251
    = "MSH|^~\\&|HIS|CLINIC|PACS-HL7-Service1|RADIOLOGY|20240305081500+0100||OMG^O19^OMG_O19|c4d1-77|P|2.5.1|||"
      "AL|AL||UNICODE UTF-8\r"
      "PID|1||P-77^^^CLINIC&1.2.3&ISO^MR^^20200101||M\\X0D\\ller&von&M\\E\\ller^Anna^Maria~Smith^Anna^^^^^M||"
      "19851224|F\r"
      "PV1|1|I|WARD1^101^A|||||||||||||||V-0815^^^CLINIC\r"
      "ORC|NW|ORD-9^HIS|||SC||||20240305081500|||4711^Brown^Bob^^^Dr\r"
      "TQ1|1||||||20240306100000|20240306110000|R\r"
      "OBR|1|ORD-9^HIS||XRCHEST^Chest X-ray \\F\\ two views^L|||||||||||||||ACC-9|||||CR\r"
      "OBX|1|ED|PDF^Report||HIS^AP^PDF^Base64^JVBERi0xLjQK~HIS^TEXT^^A^line one\\.br\\line two||||||F\r"
      "NTE|1||Bring prior films\\R\\CDs";

const char* const sampleOmi251
    = "MSH|^~\\&|HIS|CLINIC|PACS-HL7-Service1|RADIOLOGY|20240305081500-0500||OMI^O23^OMI_O23|ctl-42|T|2.5.1|||"
      "ER|NE\r"
      "PID|1||P-88^^^CLINIC^MR||O\\S\\Brien&&O'Brien^Sean||19600229|M\r"
      "ORC|NW|ORD-10^HIS|||SC||||20240305081500\r"
      "TQ1|1|1^min&minutes&UCUM|||||20240307080000|||Once \\T\\ only\r"
      "OBR|1|ORD-10^HIS||MRKNEE^MR Knee^L|||||||||||||||ACC-10|||||MR\r"
      "IPC|1.2.840.99.1^HIS|1.2.840.99.2^HIS|1.2.840.99.3|SPS-1|MR^Magnetic resonance^DCM";

}

QList<SampleMessage> sampleMessages()
{
    return {{"ORM_O01_v231", sampleOrm231}, {"OMG_O19_v251", sampleOmg251}, {"OMI_O23_v251", sampleOmi251}};
}

QList<QByteArray> segmentLines(const QByteArray& message)
{
    // A carriage return at the end would add an empty last line; the samples have none.
    return message.split('\r');
}

namespace {

// "MSH" and the four encoding characters.
constexpr int mshPrefixLength = 8;

bool isHeader(const QByteArray& line)
{
    return line.startsWith("MSH");
}

}

hl7::FieldList fieldsOfLine(const QByteArray& line)
{
    // "PID|1" is cut to "1", so index 0 is PID-1. "MSH|^~\&|RIS" is cut to "|RIS", so index 0 is
    // empty and RIS, which is MSH-3, has index 1.
    return hl7::splitFields(line.mid(isHeader(line) ? mshPrefixLength : 4), hl7::EncodingCharacters());
}

QByteArray lineOfFields(const QByteArray& line, const hl7::FieldList& fields)
{
    if (!isHeader(line))
        return hl7::joinSegmentLine(line.left(3), fields, hl7::EncodingCharacters());
    // The eight-character prefix already holds MSH-2, so the placeholder must not be written
    // again. A header therefore needs at least one field in the list.
    const hl7::FieldList afterPlaceholder(fields.begin() + 1, fields.end());
    return hl7::joinSegmentLine(line.left(mshPrefixLength), afterPlaceholder, hl7::EncodingCharacters());
}
