#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Checks the structure of a DICOM file's data set on its bytes, before DCMTK parses it (see
// DataSetStructure): a file is refused whose sequences nest too deep, whose elements are too far out
// of order or too costly to look up, whose reading the check can't be sure of, or whose parsed form
// would pass a bound. Where the data set begins and how it is encoded, DCMTK's own meta header
// reader tells (and DCMTK's guess, where the meta header names no transfer syntax it knows). DCMTK
// leaves values past 4096 bytes in the file when it loads one, so those count only by their header
// (but in a deflated data set).
class DicomFileStructure {
public:
    struct Verdict {
        // Why the file's data set must not be parsed, in words for its sender ("the data set holds
        // sequences nested deeper than 128 levels", at most 64 characters, as an Error Comment
        // holds); empty when it may be, or when the file can't be read (the parse tells then).
        QString refusal;
        // The check was cut by a stop (its refusal says so): the file is no more at fault than the
        // resources of a server stopping.
        bool stopped = false;
        // What DCMTK will hold once it parsed the file.
        uint64_t parsedBytes = 0;
        // The SOP class and instance its meta header names, if any.
        QString sopClassUid;
        QString sopInstanceUid;
    };

    static Verdict check(const QString& path, uint64_t parsedLimit);
    // What DCMTK loads of a value when it reads a stored object; from memory it loads every value.
    static constexpr uint64_t loadedValueBytes = 4096;
    static constexpr uint64_t everyValue = UINT64_MAX;

    // The same for a file held in memory, parsed loading values up to loadedValues bytes.
    static Verdict check(const QByteArray& content, uint64_t parsedLimit, uint64_t loadedValues = loadedValueBytes);
};
