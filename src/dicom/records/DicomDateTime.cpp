/*
 * Brings dates, times and date-times to fixed-width digit texts, so that comparing them as text
 * follows their order in time. Each method matches the trimmed value against a pattern, fills in
 * missing parts and checks the ranges, giving a null text on failure. canonicalDateTime checks its
 * date part itself and hands the clock part to the time methods.
 */
#include "dicom/records/DicomDateTime.h"

#include <QDate>
#include <QRegularExpression>

namespace {

constexpr int lastHour = 23;
constexpr int lastMinute = 59;
constexpr int leapSecond = 60;

}  // namespace

QString DicomDateTime::canonicalDate(const QString& value)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$|^(\\d{4})\\.(\\d{2})\\.(\\d{2})$"));
    const QRegularExpressionMatch match = form.match(value.trimmed());
    if (!match.hasMatch())
        return QString();
    // The plain form fills groups 1 to 3 and the dotted form 4 to 6; the year group that captured
    // something tells which one matched.
    const int first = match.capturedLength(1) > 0 ? 1 : 4;
    const QString year = match.captured(first);
    const QString month = match.captured(first + 1);
    const QString day = match.captured(first + 2);
    // The pattern checks digits only, so "20230229" gets this far and is refused here.
    if (!QDate::isValid(year.toInt(), month.toInt(), day.toInt()))
        return QString();
    return year + month + day;
}

QString DicomDateTime::canonicalTime(const QString& value)
{
    return canonicalTime(value, QStringLiteral("00"), QStringLiteral("00"));
}

QString DicomDateTime::canonicalTimeEnd(const QString& value)
{
    return canonicalTime(value, QString::number(lastMinute), QString::number(leapSecond));
}

// Shared by both bounds, which differ only in the fill values: "0930" becomes "093000" as a start
// and "093060" as an end.
QString DicomDateTime::canonicalTime(const QString& value, const QString& missingMinutes, const QString& missingSeconds)
{
    // hh, hhmm, hhmmss or the legacy hh:mm and hh:mm:ss, each with an optional fraction.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{2})(?:(\\d{2})(\\d{2})?)?(?:\\.\\d{1,6})?$|^(\\d{2}):(\\d{2})(?::(\\d{2}))?(?:\\.\\d{1,6})?$"));
    const QRegularExpressionMatch match = form.match(value.trimmed());
    if (!match.hasMatch())
        return QString();
    const int first = match.capturedLength(1) > 0 ? 1 : 4;
    const QString hours = match.captured(first);
    const QString minutes = match.capturedLength(first + 1) > 0 ? match.captured(first + 1) : missingMinutes;
    const QString seconds = match.capturedLength(first + 2) > 0 ? match.captured(first + 2) : missingSeconds;
    // The fill values 00, 59 and 60 lie within these limits, so only parts given in the value can
    // fail.
    if (hours.toInt() > lastHour || minutes.toInt() > lastMinute || seconds.toInt() > leapSecond)
        return QString();
    return hours + minutes + seconds;
}

QString DicomDateTime::canonicalDateTime(const QString& value, bool upper)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})(\\d{2})?(\\d{2})?(\\d*(?:\\.\\d{1,6})?)(?:\\+\\d{4})?$"));
    const QRegularExpressionMatch match = form.match(value.trimmed());
    if (!match.hasMatch())
        return QString();
    const int year = match.captured(1).toInt();
    const int month = match.capturedLength(2) > 0 ? match.captured(2).toInt() : (upper ? 12 : 1);
    // The month must be known to be valid before its length can serve as the last day; a month of
    // 13 ends here.
    const QDate first(year, month, 1);
    if (!first.isValid())
        return QString();
    // For the upper bound "202402" takes day 29 and, having no clock, ends as "20240229235960";
    // the lower bound is "20240201000000".
    const int day = match.capturedLength(3) > 0 ? match.captured(3).toInt() : (upper ? first.daysInMonth() : 1);
    const QDate date(year, month, day);
    // A time needs its whole date.
    const QString clock = match.captured(4);
    // Digits that do not fill a month or day fall into the clock group: "20245" gives the year
    // 2024 and the clock "5" without a day, and is refused.
    if (!date.isValid() || (!clock.isEmpty() && match.capturedLength(3) == 0))
        return QString();
    const QString time = clock.isEmpty()
        ? (upper ? canonicalTimeEnd(QString::number(lastHour)) : QStringLiteral("000000"))
        : (upper ? canonicalTimeEnd(clock) : canonicalTime(clock));
    return time.isNull() ? QString() : date.toString(QStringLiteral("yyyyMMdd")) + time;
}
