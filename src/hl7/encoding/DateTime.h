#pragma once

#include <QDateTime>
#include <QString>

namespace hl7 {

// HL7 TS text (yyyy[MM[dd[hhmm[ss[.ffff]]]]] with an optional +/-hhmm zone): local time without
// a zone, a fixed offset with one; null when unreadable.
QDateTime parseHl7DateTime(const QString& text);
// The same with up to six fraction digits, of which the first three give the milliseconds.
QDateTime parseHl7DateTimeMicros(const QString& text);
// HL7 DT text (yyyy[MM[dd]]); invalid when unreadable.
QDate parseHl7Date(const QString& text);
// HL7 TM text (hh[mm[ss[.ffff]]] with an optional zone), found anywhere in the text; the date
// part is 1 January 1900.
QDateTime parseHl7Time(const QString& text);
// TS text of a value: the date alone for a local midnight, otherwise date and time with the
// milliseconds when there are any and the zone as +/-hhmm; empty for an invalid value.
QString formatHl7DateTime(const QDateTime& value);
// DT text of a date; empty for an invalid one.
QString formatHl7Date(const QDate& date);

}
