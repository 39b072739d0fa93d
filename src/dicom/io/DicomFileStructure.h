#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Checks the structure of a DICOM file's data set on its bytes, before DCMTK parses it (see
// DataSetStructure): a file is refused whose sequences nest too deep, whose elements are too far out
// of order, or whose parsed form would pass a bound. DCMTK leaves values past 4096 bytes in the
// file when it loads one, so those count only by their header.
class DicomFileStructure {
public:
    struct Verdict {
        // Why the file's data set must not be parsed, in words for its sender ("the data set holds
        // sequences nested deeper than 128 levels", at most 64 characters, as an Error Comment
        // holds); empty when it may be, or when the file can't be read (the parse tells then).
        QString refusal;
        // What DCMTK will hold once it parsed the file.
        uint64_t parsedBytes = 0;
    };

    static Verdict check(const QString& path, uint64_t parsedLimit);
    // The same for a file held in memory.
    static Verdict check(const QByteArray& content, uint64_t parsedLimit);
    // Only the refusal.
    static QString refusal(const QString& path, uint64_t parsedLimit) { return check(path, parsedLimit).refusal; }
    static QString refusal(const QByteArray& content, uint64_t parsedLimit)
    {
        return check(content, parsedLimit).refusal;
    }

    // What DCMTK loads of a value when it reads a stored object.
    static constexpr uint64_t loadedValueBytes = 4096;
};
