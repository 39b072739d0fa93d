#pragma once

#include "dicom/records/AttributeMap.h"

#include <QByteArray>
#include <QIODevice>
#include <QSharedPointer>
#include <QString>

#include <optional>

// The study, series and object attributes of a received DICOM file, as the index keeps them. Long
// values (the pixel data) are skipped, not loaded.
struct IncomingObjectAttributes {
    enum class Status { Read, Unreadable, NoDataset };

    // Reads from a device opened for reading. A dataset without its own Transfer Syntax UID gets
    // the one of the file's meta header. The Study, Series, SOP Instance and SOP Class UIDs are
    // read whole: a NUL inside stays, the spaces and NULs that pad the end go. The other indexed
    // texts end at a NUL inside, and the first that holds one is named in valueHoldingNul.
    static IncomingObjectAttributes read(const QSharedPointer<QIODevice>& device);
    // The same read from a whole file held in memory; every value is loaded.
    static IncomingObjectAttributes read(const QByteArray& fileContent);
    // The same read stopped at the first element from (0040,1002) on: the patient, study and series
    // attributes up to Requested Procedure ID (0040,1001), never the pixel data. Its UIDs end at
    // a NUL inside, as the index keeps those of files stored earlier.
    static IncomingObjectAttributes readHeader(const QSharedPointer<QIODevice>& device);

    Status status = Status::Unreadable;
    // DCMTK's text of the condition when the file is unreadable.
    QString errorText;
    AttributeMap study;
    AttributeMap series;
    AttributeMap object;

    // An indexed value whose text holds a NUL inside, where the maps hold it cut at the NUL: its
    // attribute's keyword and its whole text. Looked for by the whole reads only.
    struct ValueHoldingNul {
        QString keyword;
        QString text;
    };
    std::optional<ValueHoldingNul> valueHoldingNul;
};
