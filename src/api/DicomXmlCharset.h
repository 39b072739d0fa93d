#pragma once

#include <QString>

// The charset parameter of an object's XML listing: the HTTP name of the object's Specific
// Character Set taken as one text; empty for code extensions, several values, terms without a
// single HTTP name and objects without the attribute.
class DicomXmlCharset {
public:
    static QString of(const QString& specificCharacterSet);
};
