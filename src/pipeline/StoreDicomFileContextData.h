#pragma once

#include "dicom/records/DicomObject.h"
#include "pipeline/ReceivedFile.h"
#include "pipeline/SopInstanceLock.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <optional>

// One received DICOM file on its way through the store pipeline.
struct StoreDicomFileContextData {
    // Records of the object, its series and its study; null until the file is loaded.
    QSharedPointer<DicomObject> object;
    // The received file in the temporary folder, and what its sender said about it.
    ReceivedFile received;
    // Whether the records come from the index's look-up; until then they are the file's own, taken
    // for a new object of a series the index is expected to hold.
    bool indexLookedUp = false;
    // Size of that file in bytes, known once it is loaded.
    qint64 fileSize = 0;
    // Where the file now lies in a storage; empty until it was moved there.
    QString storedFilePath;
    // An earlier file of the object that the new one replaced, set aside until the index holds the
    // new one, so that a failure can put it back.
    QString replacedFileBackup;
    // The note of the move into the storage (InFlightFiles), from before the move until the index
    // names the file or the move is taken back.
    QString inFlightNote;
    // Why the file was refused for its content, in words for its sender; empty otherwise.
    QString refusal;
    // The SOP Class and SOP Instance UIDs the file names, as read (whole, a NUL inside kept), once
    // it is read: they name a file refused before its records were made too. Empty when the file
    // can't be read or names none.
    QString fileSopClassUid;
    QString fileSopInstanceUid;
    // Keeps other copies of the same object out of the pipeline until this item is over.
    QSharedPointer<SopInstanceLock> objectLock;

    static bool isIn(const QVariant& context);
    // The record of an item whose file is loaded; none when the context holds no record or no object.
    static std::optional<StoreDicomFileContextData> loadedItem(const QVariant& context);
    static QVariant toVariant(const StoreDicomFileContextData& data);
    // An empty record when the variant holds something else.
    static StoreDicomFileContextData fromVariant(const QVariant& context);
};

Q_DECLARE_METATYPE(StoreDicomFileContextData)
