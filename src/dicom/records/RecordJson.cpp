/*
 * Turns study, series and object records into JSON objects without changing them. Texts are copied
 * as they stand, the series and instance number texts become JSON integers, and a series' date and
 * time are joined into one text by seriesDateTimeText. That function relies on recordJsonTimeOf
 * for the time and must shorten it first. Each form describes its own record alone: a series does
 * not include its study, nor an object its series.
 */
#include "dicom/records/RecordJson.h"

#include "dicom/records/DicomObject.h"
#include "dicom/records/Series.h"
#include "dicom/records/Study.h"

#include <QDate>
#include <QJsonArray>
#include <QTime>

namespace {

// The stored number text as a 32-bit integer; 0 when it is empty or not a decimal number.
int recordJsonNumberOf(const QString& text)
{
    // A text such as "1.5", or one beyond the int range such as "3000000000", also gives 0, so a 0
    // in the JSON does not prove that the record holds a zero.
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? number : 0;
}

bool allDigits(const QString& text)
{
    // Only the ASCII digits pass, whereas QChar::isDigit would also accept those of other scripts.
    // An empty text passes too, so callers test the length themselves.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// "HHmmss" with an optional fraction of at most three digits (longer times are cut before).
QTime recordJsonTimeOf(const QString& text)
{
    const int dot = text.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? text : text.left(dot);
    if (whole.size() != 6 || !allDigits(whole))
        return {};
    // Six digits need not be a time: "256000" gets this far and comes out invalid, which is
    // returned below as it is.
    const QTime time = QTime::fromString(whole, QStringLiteral("HHmmss"));
    if (dot < 0 || !time.isValid())
        return time;
    // A dot with nothing or a non-digit after it makes the whole time invalid; the part before the
    // dot is not kept.
    const QString fraction = text.mid(dot + 1);
    if (fraction.isEmpty() || !allDigits(fraction))
        return {};
    // Padding on the right keeps the decimal meaning: "5" becomes "500" and adds 500 ms, "05"
    // becomes "050" and adds 50 ms. A fourth digit would not be cut here and would count as
    // thousands of milliseconds, hence the limit on the input. At most 999 ms are added, so the
    // time can't pass midnight.
    return time.addMSecs(fraction.leftJustified(3, QLatin1Char('0')).toInt());
}

}  // namespace

QJsonObject studyToJson(const Study& study)
{
    const QJsonObject patient{{QStringLiteral("name"), study.patientName},
                              {QStringLiteral("id"), study.patientId},
                              {QStringLiteral("sex"), study.patientSex},
                              {QStringLiteral("dob"), study.patientBirthDate}};
    return {{QStringLiteral("uid"), study.studyInstanceUid},
            {QStringLiteral("patient"), patient},
            {QStringLiteral("accessionNumber"), study.accessionNumber()},
            {QStringLiteral("date"), study.studyDate},
            {QStringLiteral("time"), study.studyTime},
            {QStringLiteral("description"), study.studyDescription},
            {QStringLiteral("modality"), study.modalitiesInStudy},
            {QStringLiteral("seriesCount"), study.seriesCount},
            {QStringLiteral("objectsCount"), study.imagesCount}};
}

QJsonObject seriesToJson(const Series& series, bool withStatus)
{
    QJsonObject json{{QStringLiteral("uid"), series.seriesInstanceUid},
                     {QStringLiteral("description"), series.seriesDescription},
                     {QStringLiteral("datetime"), seriesDateTimeText(series)},
                     {QStringLiteral("number"), recordJsonNumberOf(series.seriesNumber)},
                     {QStringLiteral("modality"), series.modality},
                     {QStringLiteral("objectsCount"), series.imagesCount},
                     {QStringLiteral("sopClassUids"), QJsonArray::fromStringList(series.sopClassUids)},
                     {QStringLiteral("transferSyntaxUids"), QJsonArray::fromStringList(series.transferSyntaxUids)},
                     {QStringLiteral("framesCount"), series.numberOfFrames}};
    if (withStatus) {
        // The codes are held as qint8; as plain int they go out as JSON numbers.
        json.insert(QStringLiteral("status"),
                    QJsonObject{{QStringLiteral("uploaded"), int(series.uploaded)},
                                {QStringLiteral("compressed"), int(series.compressed)}});
    }
    return json;
}

QJsonObject dicomObjectToJson(const DicomObject& object)
{
    return {{QStringLiteral("sopInstanceUid"), object.sopInstanceUid},
            {QStringLiteral("sopClassUid"), object.sopClassUid},
            {QStringLiteral("transferSyntaxUid"), object.transferSyntaxUid},
            {QStringLiteral("date"), object.contentDate},
            {QStringLiteral("time"), object.contentTime},
            {QStringLiteral("number"), recordJsonNumberOf(object.instanceNumber)}};
}

QString seriesDateTimeText(const Series& series)
{
    const QDate date = QDate::fromString(series.seriesDate, QStringLiteral("yyyyMMdd"));
    // Without a valid date the time is dropped as well, since the result is either a full date and
    // time or empty.
    if (!date.isValid())
        return {};
    // Ten characters are six digits, the dot and three fraction digits, so "083015.123456" is cut
    // to "083015.123" without rounding. With the date "20240131" the result is "2024-01-31
    // 08:30:15.123".
    const QTime time = recordJsonTimeOf(series.seriesTime.left(10));
    return date.toString(QStringLiteral("yyyy-MM-dd "))
        + (time.isValid() ? time : QTime(0, 0)).toString(QStringLiteral("HH:mm:ss.zzz"));
}
