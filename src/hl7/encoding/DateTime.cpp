/*
 * Reads HL7 date and time texts into Qt values and writes them back. For timestamps and times, a
 * regular expression separates the digits from the zone, the length of the digits with their
 * fraction selects a Qt pattern, and readMatch parses them and applies the zone. Plain dates go
 * straight to the choice by length. Unreadable text gives a null value; a length without a pattern
 * is also logged.
 */
#include "hl7/encoding/DateTime.h"

#include "hl7/encoding/ParserLog.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace hl7 {

namespace {

// Qt's parser reads at most this many characters: three fraction digits after a full time.
constexpr int readableLength = 18;

// Both bounds are inclusive, and the first row that fits wins.
struct PatternByLength {
    int minLength;
    int maxLength;
    const char* pattern;
};

using PatternTable = std::initializer_list<PatternByLength>;

QString patternFor(int length, PatternTable table)
{
    for (const PatternByLength& row : table) {
        if (length >= row.minLength && length <= row.maxLength)
            return QString::fromLatin1(row.pattern);
    }
    return QString();
}

// Captures: 1 the digits with their fraction, 3 the zone, 4 its sign, 5 and 6 its hours and minutes.
QDateTime readMatch(const QRegularExpressionMatch& match, const QString& pattern)
{
    // Cutting at 18 characters drops digits finer than a millisecond: "20240131120000.1234" is
    // read as "20240131120000.123", without rounding.
    QDateTime value = QDateTime::fromString(match.captured(1).left(readableLength), pattern);
    if (!value.isValid())
        return QDateTime();
    if (match.captured(3).isEmpty())
        return value;
    // The offset is in seconds: +0530 gives (5 * 60 + 30) * 60 = 19800.
    int offset = (match.captured(5).toInt() * 60 + match.captured(6).toInt()) * 60;
    if (match.captured(4) == QLatin1String("-"))
        offset = -offset;
    // Setting the zone keeps the clock time as read and only changes which offset it belongs to;
    // nothing is converted.
    value.setTimeZone(QTimeZone(offset));
    return value;
}

QDateTime parseTimestamp(const QString& text, const QRegularExpression& expression, int maxLength)
{
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return QDateTime();
    // Ten digits, a date with the hour alone, pass the expression but have no row and are refused.
    // A fraction needs full seconds: 14 digits, the point and one digit make the minimum of 16.
    const PatternTable patterns
        = {{4, 4, "yyyy"},           {6, 6, "yyyyMM"},           {8, 8, "yyyyMMdd"},
           {12, 12, "yyyyMMddhhmm"}, {14, 14, "yyyyMMddhhmmss"}, {16, maxLength, "yyyyMMddhhmmss.z"}};
    const QString pattern = patternFor(match.capturedLength(1), patterns);
    if (pattern.isEmpty()) {
        parserError() << "Invalid datetime length in HL7 message";
        return QDateTime();
    }
    return readMatch(match, pattern);
}

}

QDateTime parseHl7DateTime(const QString& text)
{
    static const QRegularExpression expression(
        QStringLiteral("^(\\d{4,14}(\\.[0-9]{1,4})?)(([+-])(\\d{2})(\\d{2})){0,1}$"));
    // 19 is 14 digits, the point and four fraction digits; the variant with six fraction digits
    // passes 21.
    return parseTimestamp(text, expression, 19);
}

QDateTime parseHl7DateTimeMicros(const QString& text)
{
    static const QRegularExpression expression(
        QStringLiteral("^(\\d{4,14}(\\.[0-9]{1,6})?)(([+-])(\\d{2})(\\d{2})){0,1}$"));
    return parseTimestamp(text, expression, 21);
}

QDate parseHl7Date(const QString& text)
{
    // Parts left out become 1, so "2024" is read as 1 January 2024. Non-digits are not checked
    // here but fail in the parse below.
    const QString pattern = patternFor(text.size(), {{4, 4, "yyyy"}, {6, 6, "yyyyMM"}, {8, 8, "yyyyMMdd"}});
    if (pattern.isEmpty()) {
        parserError() << "Invalid date length in HL7 message";
        return QDate();
    }
    return QDate::fromString(text, pattern);
}

QDateTime parseHl7Time(const QString& text)
{
    static const QRegularExpression expression(
        QStringLiteral("(\\d{2,6}(\\.[0-9]{1,4})?)(([-+])(\\d{2})(\\d{2})){0,1}"));
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return QDateTime();
    const QString pattern
        = patternFor(match.capturedLength(1), {{2, 2, "hh"}, {4, 4, "hhmm"}, {6, 6, "hhmmss"}, {8, 11, "hhmmss.z"}});
    // Three or five digits satisfy the expression but fit no pattern, so they end here.
    if (pattern.isEmpty()) {
        parserError() << "Invalid time length in HL7 message";
        return QDateTime();
    }
    return readMatch(match, pattern);
}

QString formatHl7DateTime(const QDateTime& value)
{
    if (!value.isValid())
        return QString();
    // Only a local midnight is shortened to its date; a midnight in UTC or with an offset keeps
    // its time, as the zone would otherwise be lost.
    if (value.timeSpec() == Qt::LocalTime && value.time() == QTime(0, 0))
        return formatHl7Date(value.date());
    const Qt::DateFormat format = value.time().msec() > 0 ? Qt::ISODateWithMs : Qt::ISODate;
    const QString iso = value.toString(format);
    const int t = iso.indexOf(QLatin1Char('T'));
    // Hyphens are removed from the date half only, because one in the time half is the sign of the
    // zone: "2024-01-31T12:30:00-05:00" becomes "20240131" and "123000-0500".
    QString date = iso.left(t).remove(QLatin1Char('-'));
    QString time = iso.mid(t + 1).remove(QLatin1Char(':'));
    // Qt writes UTC as "Z", which the parsers above do not accept as a zone, so it is replaced by
    // a numeric offset.
    if (time.endsWith(QLatin1Char('Z'))) {
        time.chop(1);
        time += QLatin1String("+0000");
    }
    return date + time;
}

QString formatHl7Date(const QDate& date)
{
    return date.isValid() ? date.toString(QStringLiteral("yyyyMMdd")) : QString();
}

}
