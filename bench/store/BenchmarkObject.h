#pragma once

#include <QString>

// A 16-bit CT image of one study and series, written as a DICOM file with explicit VR little endian.
struct BenchmarkObject {
    int size = 512;  // rows and columns
    QString studyInstanceUid;
    QString seriesInstanceUid;

    // False when the file cannot be written.
    bool write(const QString& path) const;
};

QString newUid();
