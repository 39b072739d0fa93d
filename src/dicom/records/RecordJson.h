#pragma once

#include <QJsonObject>
#include <QString>

class DicomObject;
class Series;
class Study;

// The JSON forms of the index records that the administration endpoints answer with and the
// server-to-server transfer describes its data in. Every value comes from the record as given;
// text members are always present, empty when the record has no value.

QJsonObject studyToJson(const Study& study);
// The "status" member (upload and compression codes) only when withStatus is set.
QJsonObject seriesToJson(const Series& series, bool withStatus);
QJsonObject dicomObjectToJson(const DicomObject& object);

// The series date and time as "yyyy-MM-dd HH:mm:ss.zzz"; midnight when the time is empty or not
// DICOM TM text, empty when the date is not "yyyyMMdd". A time fraction is read as a decimal
// fraction of a second ("083015.5" is 500 ms), cut to milliseconds.
QString seriesDateTimeText(const Series& series);
