#pragma once

#include <QByteArray>
#include <QString>

// Conversion of DICOM string values between a dataset's Specific Character Set (0008,0005) and Qt
// text. `characterSet` is the whole attribute value (values joined by backslashes); empty means
// none was given and the platform's local 8-bit encoding applies.

// Never fails: what cannot be converted is read in the local 8-bit encoding. `delimiters` are the
// bytes at which a value may return to its initial character set: "=^" for person names, else
// empty or null.
QString decodeDicomString(const char* value, const QString& characterSet, const char* delimiters);

// Never fails: text the target set cannot hold is written as Latin-1.
QByteArray encodeDicomString(const QString& text, const QString& characterSet);
