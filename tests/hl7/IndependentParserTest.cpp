/*
 * Checks the HL7 writer against python3-hl7, a parser that shares no code with it. Messages are
 * collected in a map from file name to wire text, written to a temporary folder and parsed by a
 * single Python run, which returns the fields as JSON under the same file names. One test compares
 * these fields with the project's own splitting of the same lines, the other looks at one header
 * built from hostile text. Both need /usr/bin/python3 with the hl7 module installed.
 */
#include "HeaderOnlyMessage.h"
#include "SampleMessages.h"

#include "hl7/encoding/DateTime.h"
#include "hl7/encoding/FieldJoiner.h"
#include "hl7/encoding/TextCodec.h"
#include "hl7/types/CE.h"
#include "hl7/types/CQ.h"
#include "hl7/types/EI.h"
#include "hl7/types/TQ.h"
#include "hl7/types/v231/CM.h"
#include "hl7/types/v231/XCN.h"
#include "hl7/types/v251/CX.h"
#include "hl7/types/v251/ED.h"
#include "hl7/types/v251/XPN.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

using namespace hl7;

namespace {

// Reads every *.hl7 file of a folder with python3-hl7 and prints, per file, each segment's fields
// as that parser gives them back.
const char* const pythonReader = R"(
import hl7, json, pathlib, sys
out = {}
for path in sorted(pathlib.Path(sys.argv[1]).glob('*.hl7')):
    message = hl7.parse(path.read_bytes().decode('utf-8'))
    out[path.name] = [[str(field) for field in segment] for segment in message]
print(json.dumps(out))
)";

QTextCodec* independentParserTestUtf8()
{
    return QTextCodec::codecForName("UTF-8");
}

Field textField(const QByteArray& value)
{
    return Field{{Repetition{value, {}}}};
}

Field repeated(std::initializer_list<Repetition> repetitions)
{
    return Field{QList<Repetition>(repetitions)};
}

// Builds a segment's field list from 1-based field numbers; numbers left out become empty fields.
// The numbers 1, 3, 5 and 7 of the PID below give seven entries, with 2, 4 and 6 empty.
FieldList fieldsAt(std::initializer_list<std::pair<int, Field>> numbered)
{
    FieldList fields;
    for (const auto& [number, field] : numbered) {
        // Only ever grows the list, so the numbers may come in any order without cutting off a
        // field set before.
        fields.resize(std::max(fields.size(), size_t(number)));
        fields[size_t(number) - 1] = field;
    }
    return fields;
}

// Gives only the encoded MSH line, without a carriage return, so that callers can join or append
// further segments.
QByteArray answerHeader(MessageType type, Version version, const QString& receiver, AckType acceptAck)
{
    HeaderOnlyMessage message(type, version);
    // The charset is UTF-8 because the Python reader decodes each file as UTF-8.
    message.initHeader(QStringLiteral("PACS-HL7-Service1"), receiver, QStringLiteral("UTF-8"));
    message.msh->acceptAckType = acceptAck;
    return message.msh->encodeMsh();
}

// An order with typed values in every kind of field, as the writer puts them on the wire.
QByteArray typedOrder()
{
    v251::types::CX id;
    // The values here and below carry delimiters on purpose: '|' in this id, '^' in the surname,
    // '~' in the given name, '&' in the placer number, a backslash in the procedure text and a
    // carriage return in the room. One written unescaped would shift the fields or segments that
    // Python sees.
    id.idNumber = "P|77";
    id.assigningAuthority = {"CLINIC", "1.2.3", "ISO"};
    id.effectiveDate = QDate(2020, 1, 1);
    v251::types::XPN name;
    name.familyName.surname = "M\xC3\xBCller^Schmidt";
    name.familyName.ownSurnamePrefix = "von";
    name.givenName = "Anna~Lena";
    v251::types::XPN alias;
    alias.familyName.surname = "Smith";
    alias.nameTypeCode = "A";
    types::EI placer{"ORD&9", "HIS", {}, {}};
    types::TQ timing;
    // One time in UTC here and one in local time in the technician below, so both kinds of
    // QDateTime pass through the writer.
    timing.startDateTime = QDateTime(QDate(2024, 3, 6), QTime(10, 0), Qt::UTC);
    timing.otherComponents[6] = Component{"R", {}};
    types::CE procedure{"XRCHEST", "Chest\\X-ray", "L", {}, {}, {}};
    v231::types::XCN doctor;
    doctor.idNumber = 4711;
    doctor.family = {"Brown", "de"};
    doctor.givenName = "Bob";
    v231::types::CM technician;
    technician.name = QStringList{"t1", "Jones"};
    technician.startDateTime = QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::LocalTime);
    technician.room = "R\r1";
    v251::types::ED report;
    report.sourceApplication.namespaceId = "HIS";
    report.setTypeOfData(QStringLiteral("TEXT"));
    report.encoding = "A";
    // Line breaks and all five delimiters in one value; the report is later written twice in
    // OBX-5, so a repetition separator stands next to them.
    report.data = "line one\r\nline two | with ^~\\& all";
    types::CQ quantity;
    quantity.quantity = 2;
    quantity.units.identifier = "min";
    quantity.units.text = "minutes";

    const EncodingCharacters standard;
    const QList<QByteArray> lines = {
        answerHeader(MessageType::OMG_O19, Version::V2_5_1, QStringLiteral("HIS"), AckType::AL),
        joinSegmentLine("PID",
                        fieldsAt({{1, textField("1")},
                                  {3, repeated({id.serialise(independentParserTestUtf8())})},
                                  {5,
                                   repeated({name.serialise(independentParserTestUtf8()),
                                             alias.serialise(independentParserTestUtf8())})},
                                  {7, textField("19851224")}}),
                        standard),
        joinSegmentLine("ORC",
                        fieldsAt({{1, textField("NW")},
                                  {2, repeated({placer.serialise(independentParserTestUtf8())})},
                                  {7,
                                   repeated({timing.serialise(independentParserTestUtf8()),
                                             timing.serialise(independentParserTestUtf8())})},
                                  {12, repeated({doctor.serialise(independentParserTestUtf8())})}}),
                        standard),
        joinSegmentLine(
            "TQ1", fieldsAt({{1, textField("1")}, {2, repeated({quantity.serialise(independentParserTestUtf8())})}}),
            standard),
        joinSegmentLine("OBR",
                        fieldsAt({{1, textField("1")},
                                  {4, repeated({procedure.serialise(independentParserTestUtf8())})},
                                  {34, repeated({technician.serialise(independentParserTestUtf8())})}}),
                        standard),
        joinSegmentLine("OBX",
                        fieldsAt({{1, textField("1")},
                                  {2, textField("ED")},
                                  {5,
                                   repeated({report.serialise(independentParserTestUtf8()),
                                             report.serialise(independentParserTestUtf8())})},
                                  {11, textField("F")}}),
                        standard),
    };
    return lines.join('\r');
}

// The samples as the writer puts them out again: the header rebuilt from what was read, every
// other segment from its fields.
QByteArray rewritten(const SampleMessage& sample)
{
    QList<QByteArray> lines;
    for (const QByteArray& line : segmentLines(sample.text)) {
        if (!line.startsWith("MSH")) {
            lines << lineOfFields(line, fieldsOfLine(line));
            continue;
        }
        // The header takes the longer way through the typed MSH record, so a header field that the
        // record loses or changes shows up in what is written.
        MSH msh;
        ErrorRecord error;
        // A failed parse is recorded under the sample's name and the loop goes on, so the
        // remaining samples are still checked.
        EXPECT_TRUE(msh.parseWithCharset(fieldsOfLine(line), error, {})) << sample.name;
        lines << msh.encodeMsh();
    }
    return lines.join('\r');
}

QMap<QString, QByteArray> writtenMessages()
{
    QMap<QString, QByteArray> messages;
    // The names have to end in .hl7, as the Python script globs for that, and have to be unique,
    // as a repeated key would replace the earlier message.
    for (const SampleMessage& sample : sampleMessages())
        messages[QString::fromLatin1(sample.name) + ".hl7"] = rewritten(sample);
    messages["typed_order.hl7"] = typedOrder();
    // The receiver holds a field separator and a carriage return followed by a second MSH; written
    // raw, it would start a segment of its own. The MSA appended by hand already contains an
    // escape sequence, \F\.
    messages["ack_to_crafted_sender.hl7"]
        = answerHeader(MessageType::ACK, Version::V2_3_1, QStringLiteral("EVIL|APP\rMSH|^~\\&|X"), AckType::Absent)
        + "\rMSA|AE|ctl\\F\\1";
    messages["orr_ack_type_only.hl7"]
        = answerHeader(MessageType::ORR_O02, Version::V2_3_1, QStringLiteral("RIS"), AckType::NE);
    return messages;
}

QJsonObject readWithPython(const QMap<QString, QByteArray>& messages)
{
    QTemporaryDir folder;
    // EXPECT rather than ASSERT, since gtest's fatal assertions work only in functions that return
    // void.
    EXPECT_TRUE(folder.isValid());
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        // The file is closed at the end of each pass, so its content is flushed before Python
        // starts.
        QFile file(folder.filePath(it.key()));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(it.value());
    }
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(pythonReader), folder.path()});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // If Python fails and prints no JSON, the result is an empty object, which the callers notice
    // by the number of entries or segments.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The fields of a segment line as python3-hl7 numbers them: the id first; for MSH then MSH-1 (the
// field separator) and MSH-2. A separator at the end of the line is one more, empty, field there
// and none here.
QStringList ourFields(const QByteArray& line)
{
    QStringList fields{QString::fromLatin1(line.left(3))};
    const bool header = line.startsWith("MSH");
    if (header)
        fields << QStringLiteral("|") << QStringLiteral("^~\\&");
    const FieldList split = fieldsOfLine(line);
    // For MSH the loop skips the first entry, because MSH-1 and MSH-2 were added as literals
    // above. Escape sequences stay as they are on the wire, which is also how Python returns them.
    for (size_t i = header ? 1 : 0; i < split.size(); ++i)
        fields << decodeText(independentParserTestUtf8(), joinField(split[i], {}));
    // For a line such as OBX|1| Python reports OBX, 1 and an empty field.
    if (line.endsWith('|'))
        fields << QString();
    return fields;
}

}

// Every message the writer produces reads the same with an independent parser: as many segments,
// and in each the same fields with the same text.
TEST(IndependentParser, ReadsEveryWrittenMessageAlike)
{
    const QMap<QString, QByteArray> messages = writtenMessages();
    const QJsonObject parsed = readWithPython(messages);
    // Fatal, because a file missing from the result would otherwise only appear as an empty
    // segment list.
    ASSERT_EQ(parsed.size(), messages.size());
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QList<QByteArray> lines = segmentLines(it.value());
        const QJsonArray segments = parsed.value(it.key()).toArray();
        // Both sides need the same number of segments before the loop indexes them in parallel.
        ASSERT_EQ(segments.size(), lines.size());
        for (int s = 0; s < lines.size(); ++s) {
            SCOPED_TRACE(lines[s].toStdString());
            QStringList theirs;
            for (const QJsonValue& field : segments[s].toArray())
                theirs << field.toString();
            EXPECT_EQ(theirs, ourFields(lines[s]));
        }
    }
}

// The crafted receiver of the answer stays inside MSH-5.
TEST(IndependentParser, CraftedReceiverStaysInItsField)
{
    const QJsonObject parsed = readWithPython(writtenMessages());
    const QJsonArray segments = parsed.value("ack_to_crafted_sender.hl7").toArray();
    // Exactly MSH and MSA: a third segment would mean that the carriage return in the receiver had
    // split the header.
    ASSERT_EQ(segments.size(), 2);
    const QJsonArray msh = segments[0].toArray();
    ASSERT_GT(msh.size(), 5);
    EXPECT_EQ(msh[5].toString(), "EVIL\\F\\APP\\X0D\\MSH\\F\\\\S\\\\R\\\\E\\\\T\\\\F\\X");
    EXPECT_EQ(segments[1].toArray()[0].toString(), "MSA");
}
