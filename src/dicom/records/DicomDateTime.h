#pragma once

#include <QString>

// The canonical forms of DICOM dates (DA) and times (TM) that the index compares: "yyyyMMdd" and
// "HHmmss". Legal values and the legacy forms "yyyy.MM.dd" and "hh:mm:ss" (also "hh:mm") have one;
// anything else (a day past the month's end, an hour 24, letters) has none and gives a null text.
// The leap second (60) is legal. A time's fraction is dropped.
class DicomDateTime {
public:
    static QString canonicalDate(const QString& value);
    // Missing minutes and seconds count as 00: the start of the hour or minute.
    static QString canonicalTime(const QString& value);
    // Missing minutes and seconds count as their last value (59, 60 for seconds): the end of the
    // hour or minute, for the upper bound of a range.
    static QString canonicalTimeEnd(const QString& value);

    // A DICOM date-time (DT) bound as "yyyyMMddHHmmss": from a year on, each missing part counts as
    // its first value, or as its last one for the upper bound of a range (`upper`); a fraction and
    // an offset from UTC are dropped. Null when it is no date-time.
    static QString canonicalDateTime(const QString& value, bool upper);

private:
    static QString canonicalTime(const QString& value, const QString& missingMinutes, const QString& missingSeconds);
};
