#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The metadata of one stored object as the WADO-RS metadata resources answer it. The file is read
// with its long values (the pixel data) left on disk; nothing when it can't be read or written.
// Text is UTF-8 whatever character set the object was stored in (Specific Character Set then says
// "ISO_IR 192"); the XML holds no character XML 1.0 forbids. Values the file could only keep as UN
// for their length answer in their VR (see OversizedValues).
class InstanceMetadata {
public:
    // One DICOM JSON object with the meta information first; Pixel Data and Encapsulated Document,
    // in sequence items too, as bulk data URLs below `baseUrl`, every other binary value inline.
    static std::optional<QByteArray> json(const QString& path, const QString& baseUrl);
    // One Native DICOM Model document of the data set naming Pixel Data and Encapsulated Document
    // by `<BulkData uri="..."/>` with the URLs of the JSON document, every other binary value
    // inline.
    static std::optional<QByteArray> xml(const QString& path, const QString& baseUrl);
};
