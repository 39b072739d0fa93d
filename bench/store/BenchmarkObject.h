#pragma once

#include <QString>

// A 16-bit CT image, size x size pixels, written as a DICOM file with explicit VR little endian. It
// carries every attribute that storescu rewrites when it invents a study.
// False when the file cannot be written.
bool writeBenchmarkObject(const QString& path, int size);
