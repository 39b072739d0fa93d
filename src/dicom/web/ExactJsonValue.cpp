/*
 * Parses JSON into a tree that keeps each number as the text it was written in, where a double
 * could round it. ExactJsonValue::parse first has Qt check the text, then Scanner reads the same
 * bytes again by recursive descent and builds the tree. The order matters, as Scanner leaves some
 * checks to Qt, such as text after the end of the document. Objects are sorted by key once, when
 * constructed, and the lookups are binary searches that depend on that order.
 */
#include "dicom/web/ExactJsonValue.h"

#include "dicom/web/DecimalNumber.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace {

// Reads a document Qt has already taken, so that what Qt refuses is refused with Qt's reason; a
// text it can't follow anyway is answered as no value.
class Scanner {
public:
    // Keeps pointers into the array's bytes, so the array must outlive the scanner and stay
    // unchanged.
    explicit Scanner(const QByteArray& json) : m_at(json.constData()), m_end(json.constData() + json.size()) { }

    std::optional<ExactJsonValue> document()
    {
        static const char byteOrderMark[] = "\xEF\xBB\xBF";
        // The mark is no JSON white space, so value() would take it for the start of a number and
        // fail.
        if (m_end - m_at >= 3 && std::memcmp(m_at, byteOrderMark, 3) == 0)
            m_at += 3;
        return value();
    }

private:
    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    // Steps over the character if it comes next after any space. On false only the space is gone,
    // so callers can try another character, as array() tries ',' and then ']'.
    bool take(char expected)
    {
        skipSpace();
        if (m_at == m_end || *m_at != expected)
            return false;
        ++m_at;
        return true;
    }

    bool takeWord(const char* word)
    {
        const std::size_t length = std::strlen(word);
        // The length is compared first so that memcmp doesn't read past the end on a text cut
        // short, such as "tru".
        if (std::size_t(m_end - m_at) < length || std::memcmp(m_at, word, length) != 0)
            return false;
        m_at += length;
        return true;
    }

    // The first character decides the kind and is left in place for the reader it selects. Arrays
    // and objects call back here for their contents; the depth of that recursion is bounded
    // because Qt has already refused text nested too deeply.
    std::optional<ExactJsonValue> value()
    {
        skipSpace();
        if (m_at == m_end)
            return std::nullopt;
        switch (*m_at) {
        case '{':
            return object();
        case '[':
            return array();
        case '"':
            return string();
        case 't':
            return literal("true", ExactJsonValue(ExactJsonValue::Kind::Bool, QStringLiteral("true")));
        case 'f':
            return literal("false", ExactJsonValue(ExactJsonValue::Kind::Bool, QStringLiteral("false")));
        case 'n':
            return literal("null", ExactJsonValue());
        default:
            return number();
        }
    }

    std::optional<ExactJsonValue> literal(const char* word, ExactJsonValue read)
    {
        if (!takeWord(word))
            return std::nullopt;
        return read;
    }

    void skipDigits()
    {
        while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
    }

    // The token as Qt delimits it: sign, digits, fraction, exponent.
    std::optional<ExactJsonValue> number()
    {
        const char* start = m_at;
        if (m_at < m_end && *m_at == '-')
            ++m_at;
        skipDigits();
        if (m_at < m_end && *m_at == '.') {
            ++m_at;
            skipDigits();
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            ++m_at;
            if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            skipDigits();
        }
        // Reached with nothing taken when the character starts no value at all. This is also what
        // refuses "[1,]": after the comma, the ']' arrives here.
        if (m_at == start)
            return std::nullopt;
        return ExactJsonValue(ExactJsonValue::Kind::Number, QString::fromLatin1(start, int(m_at - start)));
    }

    std::optional<QString> stringText()
    {
        if (!take('"'))
            return std::nullopt;
        QString text;
        // Start of the bytes not yet decoded. They are decoded in runs that end only at a quote or
        // a backslash, and neither byte occurs inside a multi-byte UTF-8 character, so none is
        // split.
        const char* run = m_at;
        while (m_at < m_end && *m_at != '"') {
            if (*m_at != '\\') {
                ++m_at;
                continue;
            }
            text += QString::fromUtf8(run, int(m_at - run));
            if (!escaped(text))
                return std::nullopt;
            // escaped() has moved past the whole escape, so the next run starts with the first
            // byte after it.
            run = m_at;
        }
        if (m_at == m_end)
            return std::nullopt;
        text += QString::fromUtf8(run, int(m_at - run));
        ++m_at;
        return text;
    }

    // One escape, a \uXXXX one as one UTF-16 unit (a pair of them makes a surrogate pair), as Qt reads it.
    bool escaped(QString& text)
    {
        static const char plain[] = "\"\\/bfnrt";
        // Matches `plain` index by index: 'n' is at 5 there, and 5 here is the line feed.
        static const char meant[] = "\"\\/\b\f\n\r\t";
        ++m_at;
        if (m_at == m_end)
            return false;
        // strchr also finds the terminating zero of `plain`, so a zero byte in the text has to be
        // ruled out separately.
        if (const char* found = std::strchr(plain, *m_at); found && *m_at != '\0') {
            text += QLatin1Char(meant[found - plain]);
            ++m_at;
            return true;
        }
        // Five bytes are needed from here, the 'u' and four hex digits: "u0041" gives the unit
        // 0x41, the letter A.
        if (*m_at != 'u' || m_end - m_at < 5)
            return false;
        bool ok = false;
        const ushort unit = QByteArray(m_at + 1, 4).toUShort(&ok, 16);
        if (!ok)
            return false;
        text += QChar(unit);
        m_at += 5;
        return true;
    }

    std::optional<ExactJsonValue> string()
    {
        std::optional<QString> text = stringText();
        if (!text)
            return std::nullopt;
        return ExactJsonValue(ExactJsonValue::Kind::String, std::move(*text));
    }

    std::optional<ExactJsonValue> array()
    {
        ++m_at;
        std::vector<ExactJsonValue> items;
        // The empty array is settled first, because the loop below demands a value on each pass.
        if (take(']'))
            return ExactJsonValue(std::move(items));
        do {
            std::optional<ExactJsonValue> item = value();
            if (!item)
                return std::nullopt;
            items.push_back(std::move(*item));
        } while (take(','));
        if (!take(']'))
            return std::nullopt;
        return ExactJsonValue(std::move(items));
    }

    std::optional<ExactJsonValue> object()
    {
        ++m_at;
        std::vector<ExactJsonValue::Member> members;
        if (take('}'))
            return ExactJsonValue(std::move(members));
        do {
            std::optional<QString> key = stringText();
            if (!key || !take(':'))
                return std::nullopt;
            std::optional<ExactJsonValue> member = value();
            if (!member)
                return std::nullopt;
            // Members are kept in text order here, repeated keys included; the object constructor
            // sorts them and drops the repeats.
            members.push_back({std::move(*key), std::move(*member)});
        } while (take(','));
        if (!take('}'))
            return std::nullopt;
        return ExactJsonValue(std::move(members));
    }

    // The next byte to read; it only moves forward, and is compared with m_end before it is read.
    const char* m_at;
    const char* m_end;
};

bool isJsonDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits from `at`; false when there are none.
bool skipJsonDigits(std::string_view text, std::size_t& at)
{
    const std::size_t start = at;
    while (at < text.size() && isJsonDigit(text[at]))
        ++at;
    return at > start;
}

// Whether the text is one number as JSON writes it: no leading zeros, digits on both sides of a point.
bool isJsonNumber(std::string_view text)
{
    // substr is used because it accepts an empty text, where reading the first character would not
    // be allowed.
    std::size_t at = text.substr(0, 1) == "-" ? 1 : 0;
    // Refuses "-012" but lets "0" and "0.5" through, as a zero may stand alone or before a point.
    if (at + 1 < text.size() && text[at] == '0' && isJsonDigit(text[at + 1]))
        return false;
    if (!skipJsonDigits(text, at))
        return false;
    // The increment steps over the point before digits are looked for, so "1." fails here.
    if (at < text.size() && text[at] == '.' && !skipJsonDigits(text, ++at))
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (!skipJsonDigits(text, at))
            return false;
    }
    // Characters left over mean the text is more than one number: "1e5.2" stops at the second
    // point and is refused.
    return at == text.size();
}

bool isNumberCharacter(char c)
{
    return isJsonDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The text with every number no double holds ("1e400", which Qt refuses as an illegal number)
// written as 0 and spaces, so that Qt checks the rest of it as written and at the same offsets:
// the reader refuses such a number naming its attribute, as it refuses the same text as a string.
QByteArray withDoubleNumbers(const QByteArray& json)
{
    QByteArray checked = json;
    bool inString = false;
    for (int at = 0; at < checked.size(); ++at) {
        const char c = checked[at];
        if (inString) {
            // Jumps over the character after a backslash, so an escaped quote doesn't end the
            // string and digits inside strings are never touched.
            at += c == '\\' ? 1 : 0;
            inString = c != '"';
            continue;
        }
        inString = c == '"';
        if (c != '-' && !isJsonDigit(c))
            continue;
        int end = at;
        while (end < checked.size() && isNumberCharacter(checked[end]))
            ++end;
        const std::string_view token(checked.constData() + at, std::size_t(end - at));
        // A run that is no JSON number, such as "1-2", is left as it stands for Qt to refuse.
        const std::optional<DecimalNumber> number = isJsonNumber(token) ? DecimalNumber::parse(token) : std::nullopt;
        if (number && !number->toDouble()) {
            // The length stays the same: "[1e400,2]" becomes "[0", four spaces and ",2]".
            checked[at] = '0';
            std::fill(checked.begin() + at + 1, checked.begin() + end, ' ');
        }
        // The loop's own increment then lands on the first character after the token. The token
        // holds at least one character, so the loop moves on.
        at = end - 1;
    }
    return checked;
}

const ExactJsonValue& nullValue()
{
    // One shared value for every failed lookup, which lets member() return a reference that stays
    // valid.
    static const ExactJsonValue none;
    return none;
}

// Needs the members sorted by the same comparison as in the constructor. lower_bound may stop at
// the next larger key, hence the test for equality.
const ExactJsonValue::Member* memberOf(const std::vector<ExactJsonValue::Member>& members, const QString& key)
{
    const auto found
        = std::lower_bound(members.begin(), members.end(), key,
                           [](const ExactJsonValue::Member& member, const QString& k) { return member.key < k; });
    return found != members.end() && found->key == key ? &*found : nullptr;
}

}  // namespace

std::optional<ExactJsonValue> ExactJsonValue::parse(const QByteArray& json, QString& error)
{
    QJsonParseError parseError{};
    QJsonDocument::fromJson(json, &parseError);
    // The substitute text is made only when Qt objects to a number. The second check overwrites
    // the first one's result, so other errors in the text are still reported.
    if (parseError.error == QJsonParseError::IllegalNumber)
        QJsonDocument::fromJson(withDoubleNumbers(json), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = parseError.errorString();
        return std::nullopt;
    }
    // Scans the text as it was given, not the substitute, so "1e400" keeps its own digits in the
    // tree.
    std::optional<ExactJsonValue> document = Scanner(json).document();
    if (!document)
        error = QStringLiteral("the JSON text can't be followed");
    return document;
}

ExactJsonValue::ExactJsonValue(Kind kind, QString text) : m_kind(kind), m_text(std::move(text))
{
}

ExactJsonValue::ExactJsonValue(std::vector<ExactJsonValue> items) : m_kind(Kind::Array), m_items(std::move(items))
{
}

ExactJsonValue::ExactJsonValue(std::vector<Member> members) : m_kind(Kind::Object)
{
    // Ordered and rid of repeated keys as Qt does it, so that a repeated key reads as in Qt: its
    // unstable sort, then the last of each run of equal keys (in a large object not always the
    // key's last value in the text).
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    const auto sameKey = [](const Member& a, const Member& b) { return a.key == b.key; };
    // Running unique backwards keeps the last of each run and packs the kept members at the end of
    // the vector, where base() points to the first of them. Sorted members a=1, a=2, b=3 leave
    // a=2, b=3.
    const auto kept = std::unique(members.rbegin(), members.rend(), sameKey).base();
    m_members.assign(std::make_move_iterator(kept), std::make_move_iterator(members.end()));
}

QString ExactJsonValue::string() const
{
    // Booleans and numbers hold text as well, so the kind is checked to keep them from passing as
    // strings.
    return m_kind == Kind::String ? m_text : QString();
}

QByteArray ExactJsonValue::numberText() const
{
    return m_kind == Kind::Number ? m_text.toLatin1() : QByteArray();
}

const ExactJsonValue& ExactJsonValue::member(const QString& key) const
{
    // A value that is no object has no members, so it answers with the null value too, and lookups
    // can be chained without testing each step.
    const Member* found = memberOf(m_members, key);
    return found ? found->value : nullValue();
}

bool ExactJsonValue::contains(const QString& key) const
{
    // Tells a missing key from one whose value is null, which member() can't.
    return memberOf(m_members, key) != nullptr;
}
