/*
 * Pins the tree that segment text is split into, from fields through repetitions and components to
 * subcomponents, and the way it is joined back. The splitter decodes escapes while an escaped
 * separator does not split, so the data may contain separator bytes, which the joiner escapes
 * again. Text that is not divided further sits in a node's value, and divided text in its list.
 * The last test follows fields that no segment class models through OtherFields and back into a
 * line.
 */
#include "SampleMessages.h"

#include "hl7/encoding/Escapes.h"
#include "hl7/encoding/FieldJoiner.h"
#include "hl7/encoding/FieldSplitter.h"
#include "hl7/segments/OtherFields.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace hl7;

namespace {

// Default separators: | for fields, ^ for components, & for subcomponents, ~ for repetitions and a
// backslash for escapes.
const EncodingCharacters standard;

// A component that is not divided has an empty subcomponent list, not a list of one.
Component text(const QByteArray& value)
{
    return Component{value, {}};
}

Repetition plain(const QByteArray& value)
{
    return Repetition{value, {}};
}

Field field(std::initializer_list<Repetition> repetitions)
{
    return Field{QList<Repetition>(repetitions)};
}

}

// Every sample segment splits and joins back to the same bytes, escapes included.
TEST(FieldModel, SampleMessagesRoundTripByteForByte)
{
    for (const SampleMessage& message : sampleMessages()) {
        for (const QByteArray& line : segmentLines(message.text)) {
            SCOPED_TRACE(message.name + std::string(" ") + line.left(3).toStdString());
            EXPECT_EQ(lineOfFields(line, fieldsOfLine(line)).toStdString(), line.toStdString());
        }
    }
}

TEST(FieldModel, SplitsTheModelOfEachShape)
{
    struct Case {
        const char* body;
        FieldList fields;
    };
    // A trailing | or ~ adds nothing, but an empty field in the middle is kept, and an empty body
    // still gives one field. A divided first component also keeps its first part as its value
    // ("a&b^c" gives "a" beside {"a", "b"}), while a later one leaves the value empty. In
    // "a\b|c\d" the | lies between two escape characters, so it belongs to an unknown sequence and
    // does not split.
    const Case cases[] = {
        {"a|b|", {field({plain("a")}), field({plain("b")})}},
        {"a~", {field({plain("a")})}},
        {"a||b", {field({plain("a")}), field({plain("")}), field({plain("b")})}},
        {"", {field({plain("")})}},
        {"a~b|c", {field({plain("a"), plain("b")}), field({plain("c")})}},
        {"a^b&c", {field({Repetition{{}, {text("a"), Component{{}, {"b", "c"}}}}})}},
        {"a&b^c", {field({Repetition{{}, {Component{"a", {"a", "b"}}, text("c")}}})}},
        {"^b", {field({Repetition{{}, {text(""), text("b")}}})}},
        {"a\\S\\b^c", {field({Repetition{{}, {text("a^b"), text("c")}}})}},
        {"x\\E\\y", {field({plain("x\\y")})}},
        {"x\\Y\\y", {field({plain("x\\Y\\y")})}},
        {"a\\b|c\\d", {field({plain("a\\b|c\\d")})}},
        {"p\\F\\q\\T\\r\\R\\s", {field({plain("p|q&r~s")})}},
        {"\\X0D\\\\.br\\", {field({plain("\r\n")})}},
        {"a^b\\T\\c&d", {field({Repetition{{}, {text("a"), Component{{}, {"b&c", "d"}}}}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(splitFields(c.body, standard), c.fields);
    }
}

// One open escape fails the whole split, even when complete fields come before it, as in the
// second body.
TEST(FieldModel, AnEscapeThatIsNotClosedFailsTheSplit)
{
    for (const char* body : {"abc\\F", "a|b^c&d\\", "a~\\X0D"}) {
        SCOPED_TRACE(body);
        try {
            splitFields(body, standard);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Escape sequence is not closed");
        }
    }
}

TEST(FieldModel, DecodesEachEscapeSequence)
{
    // Sequences are given without their enclosing escape characters. An odd number of hex digits
    // is filled up at the front, so XABC gives the bytes 0A and BC, and a character that is no hex
    // digit is skipped. Letters are case-sensitive: f and x41 mean nothing.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"F", "|"},
        {"S", "^"},
        {"T", "&"},
        {"R", "~"},
        {"E", "\\"},
        {".br", "\n"},
        {"X41", "A"},
        {"X1", "\x01"},
        {"XABC", QByteArray("\x0A\xBC", 2)},
        {"X0D0A", "\r\n"},
        {"Xab-cd", QByteArray("\xAB\xCD", 2)},
        {"X", ""},
        // Sequences without a meaning here pass through whole.
        {"H", "\\H\\"},
        {"N", "\\N\\"},
        {".sp", "\\.sp\\"},
        {"Zxyz", "\\Zxyz\\"},
        {"", "\\\\"},
        {"f", "\\f\\"},
        {"x41", "\\x41\\"},
    };
    for (const auto& [sequence, bytes] : cases) {
        SCOPED_TRACE(sequence.toStdString());
        EXPECT_EQ(decodeEscape(sequence, standard), bytes);
    }
}

TEST(FieldModel, EscapesSeparatorsAndLineBreaks)
{
    // Encoding is not repeatable: each backslash in "\H\" is escaped again, so text that is
    // already escaped must not be passed in. Bytes above 127 go through unchanged.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"", ""},
        {"\\", "\\E\\"},
        {"a|b^c", "a\\F\\b\\S\\c"},
        {"x&y~z", "x\\T\\y\\R\\z"},
        {"\r\n", "\\X0D\\\\.br\\"},
        {"M\xC3\xBCller", "M\xC3\xBCller"},
        {"\\H\\", "\\E\\H\\E\\"},
    };
    for (const auto& [value, escaped] : cases) {
        SCOPED_TRACE(value.toStdString());
        EXPECT_EQ(encodeEscapes(value, standard), escaped);
    }
}

TEST(FieldModel, UsesTheSeparatorsItIsGiven)
{
    // The order is field, component, subcomponent, escape, repetition.
    const EncodingCharacters custom{'#', '!', '$', '?', '*'};
    const FieldList fields = splitFields("a!b$c*d#e?F?f", custom);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].repetitions.size(), 2);
    EXPECT_EQ(fields[0].repetitions[0].components[1].subcomponents, QList<QByteArray>({"b", "c"}));
    // The letter F still names the field separator, which is now #.
    EXPECT_EQ(fields[1].firstValue(), "e#f");
    EXPECT_EQ(joinField(fields[1], custom), "e?F?f");
}

TEST(FieldModel, PassedThroughEscapesComeOutEscaped)
{
    // An unknown sequence read as data is written as data; a carriage return keeps its form.
    EXPECT_EQ(joinField(splitFields("\\H\\", standard)[0], standard), "\\E\\H\\E\\");
    EXPECT_EQ(joinField(splitFields("\\X0D\\", standard)[0], standard), "\\X0D\\");
}

TEST(FieldModel, JoinsSubcomponentsComponentsAndRepetitions)
{
    // The "ignored" values must not show up, because a node with a filled list is joined from that
    // list alone. The empty last subcomponent keeps its separator, giving "&c&": the joiner does
    // not trim.
    const Field value
        = field({Repetition{"ignored", {text("a|b"), Component{"ignored", {"", "c", ""}}}}, plain("d^e")});
    EXPECT_EQ(joinField(value, standard), "a\\F\\b^&c&~d\\S\\e");
    EXPECT_EQ(joinField(Field(), standard), "");
    EXPECT_EQ(joinSegmentLine("NTE", {field({plain("1")}), Field(), field({plain("x")})}, standard), "NTE|1||x");
}

TEST(FieldModel, EmptinessLooksAtTheFirstRepetitionOnly)
{
    EXPECT_TRUE(Field().isEmpty());
    EXPECT_TRUE(field({plain("")}).isEmpty());
    // The second repetition holds x, yet the field counts as empty.
    EXPECT_TRUE(field({plain(""), plain("x")}).isEmpty());
    // A component list makes the field non-empty even if its components hold nothing.
    EXPECT_FALSE(field({Repetition{{}, {text(""), text("")}}}).isEmpty());
    EXPECT_FALSE(field({plain("x")}).isEmpty());
}

TEST(FieldModel, OtherFieldsKeepUnmodelledFieldsAndPutThemBack)
{
    const FieldList read = splitFields("1|keep|2|~x|3||z^y", standard);
    OtherFields other;
    // The predicate names the modelled fields, counted from 1. Of the others, 2 and 7 have content
    // and are kept, while 4 and 6 count as empty.
    other.keep(read, [](int number) { return number == 1 || number == 3 || number == 5; });
    ASSERT_EQ(other.fields().size(), 2u);
    EXPECT_EQ(other.fields().at(2).firstValue(), "keep");
    EXPECT_EQ(other.fields().count(4), 0u) << "a field with an empty first repetition is empty";
    EXPECT_EQ(other.fields().count(6), 0u);
    EXPECT_EQ(other.fields().at(7).repetitions.first().components.size(), 2);

    FieldList written{field({plain("1")})};
    // Extends the list from one field to seven. Fields 3 and 5 stay empty because nothing wrote
    // them here, and the x in the second repetition of field 4 is lost.
    other.putBack(written);
    EXPECT_EQ(joinSegmentLine("ZZZ", written, standard), "ZZZ|1|keep|||||z^y");
}
