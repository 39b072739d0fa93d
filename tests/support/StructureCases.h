#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Objects whose data sets DCMTK's parser can't bear (nested 10,000 levels deep, which overflowed
// its thread's stack; past the parsed bound; elements going backwards, which cost it quadratic
// time), and one nested as deep as a real structured report: a small CT's file, explicit VR little
// endian, with private elements appended after its pixel data. Written byte by byte: DCMTK can't
// write 10,000 levels either, and sorts what it writes.
namespace StructureCases {

// The bound of a stored object's parse (`dicom/max_parsed_object_size`, KiB) the cases are made
// for: small, so that the elements past it take some 160 KB.
constexpr int parsedLimitKiB = 4096;

struct Case {
    const char* name;
    // The elements after the CT's own.
    QByteArray appended;
    // Words of the refusal; empty for a case that is stored.
    QString refusal;
    // Refused only for what it takes parsed, against parsedLimitKiB.
    bool pastParsedLimit = false;
    // A case of the file's own shape (its meta header, its encoding): the whole file of a SOP
    // Instance UID, of no use where a data set is sent without a file.
    QByteArray (*whole)(const QString& sopInstanceUid) = nullptr;
    // Its meta header names its SOP class and instance.
    bool named = true;
};

std::vector<Case> table();

// The case's file (the CT's, or its own shape's), of its own SOP Instance UID.
QByteArray file(const Case& structureCase, const QString& sopInstanceUid);
// The data set of a file (what follows its meta header), as a C-STORE sends it.
QByteArray dataSetOf(const QByteArray& file);
// The bytes as a deflated transfer syntax encodes a data set: a raw deflate stream.
QByteArray deflated(const QByteArray& bytes);

}
