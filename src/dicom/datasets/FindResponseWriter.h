#pragma once

#include "dicom/records/DicomObject.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QString>
#include <QVector>

// Writes index records into a C-FIND response, by the answered rows of the study, series and
// object attribute tables (StudyAttributes, SeriesAttributes, ObjectAttributes).
class FindResponseWriter {
public:
    // The record every answer of a level holds: the study (patient and study levels), the series
    // or the object.
    enum class Answered { Study, Series, Object };

    // Gives every top-level element of the response the value of the first record that holds its
    // tag: the study, then the series, then the object (a null record holds nothing). An element
    // no record holds keeps its value; nothing is added. Texts are encoded in `characterSet` or in
    // the local 8-bit encoding, as the tag's row says. Gives the tags whose value could not be put.
    static QVector<DcmTagKey> fill(DcmDataset& response, const Study* study, const Series* series,
                                   const DicomObject* object, const QString& characterSet);
    // One element: true when the value was put or no record holds the tag.
    static bool fillElement(DcmDataset& response, const DcmTagKey& tag, const Study* study, const Series* series,
                            const DicomObject* object, const QString& characterSet);
    // Empties the top-level text values of `identifier` that fill() replaces in every answer
    // holding an `answered` record, whatever it holds: a copy of what is left answers the same.
    static void dropReplacedValues(DcmDataset& identifier, Answered answered);
};
