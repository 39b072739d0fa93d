#pragma once

#include <QMultiHash>
#include <QReadWriteLock>
#include <QString>

// The objects that retrievals asked the regional archive for, to be relayed and not archived:
// SOP Instance UID -> the temporary file in which the object arrived (empty until it has). A UID
// has one entry per retrieval waiting for it; all entries of a UID carry the same path. One per
// server, shared by its retrieve handlers and its store pipeline.
class RegionalArchiveRetrievedObjects {
public:
    // A new entry with an empty path, also when the UID has entries already.
    void add(const QString& sopInstanceUid);
    bool contains(const QString& sopInstanceUid) const;
    // Stores the path in every entry of the UID.
    void setPath(const QString& sopInstanceUid, const QString& path);
    // The path of the UID's most recent entry; empty when none.
    QString path(const QString& sopInstanceUid) const;
    // Removes the UID's most recent entry. The file goes with the last entry of its UID; the result
    // is false only when deleting it failed.
    bool release(const QString& sopInstanceUid);

private:
    QMultiHash<QString, QString> m_paths;
    mutable QReadWriteLock m_lock;
};
