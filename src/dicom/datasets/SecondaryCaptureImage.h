#pragma once

#include "dicom/records/Study.h"

#include <QString>

// A picture sent without a DICOM wrapping, made into a Secondary Capture object of a study: the
// JPEG data are kept as they are, encapsulated in the JPEG process they are coded in.
class SecondaryCaptureImage {
public:
    // Where the new object belongs: the patient and study attributes come from `study`.
    struct Identity {
        const Study& study;
        QString seriesInstanceUid;
        QString sopInstanceUid;
        int seriesNumber = 1;
        int instanceNumber = 1;
    };

    // Writes the DICOM file (meta header and data set) of the JPEG picture in `jpegFile` to
    // `dicomFile`. Returns why it could not (an unreadable picture, a file that can't be written);
    // empty on success.
    static QString convertJpeg(const QString& jpegFile, const Identity& identity, const QString& dicomFile);
};
