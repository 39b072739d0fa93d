#pragma once

#include "support/PixelImages.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A series stored the way the store pipeline leaves it: index rows (study, series, objects on one
// storage device under `storageRoot`) and each object's file at the record's path, in the given
// transfer syntax.
class StoredSeries {
public:
    // Use inside ASSERT_NO_FATAL_FAILURE; null when it failed.
    static std::unique_ptr<StoredSeries> create(const QString& storageRoot, const QString& studyUid, int objects,
                                                const PixelImages::Shape& shape, E_TransferSyntax syntax);

    int seriesId() const { return m_seriesId; }
    int deviceId() const { return m_deviceId; }
    const QStringList& paths() const { return m_paths; }
    const QStringList& sopInstanceUids() const { return m_uids; }
    // The native pixel bytes of each object before it was encoded for its file.
    const std::vector<std::vector<Uint8>>& pixels() const { return m_pixels; }

    // One more object row of the series (no file), as a store arriving meanwhile adds it.
    void addObjectRow(const QString& sopInstanceUid) const;

private:
    void store(const QString& storageRoot, const QString& studyUid, int objects, const PixelImages::Shape& shape,
               E_TransferSyntax syntax);

    int m_seriesId = -1;
    int m_deviceId = -1;
    QStringList m_paths;
    QStringList m_uids;
    std::vector<std::vector<Uint8>> m_pixels;
};

// A CT image of the depth: 12 bits stored suit every codec of the compression levels, 8 bits JPEG
// baseline too.
PixelImages::Shape ctShape(Uint16 bitsAllocated, Uint16 bitsStored);

// Loads the settings groups the maintenance tasks read from the active test database. Use inside
// ASSERT_NO_FATAL_FAILURE.
void loadMaintenanceSettings();

// The transfer syntax UID of a file's meta header as dcmdump prints it; empty when it can't.
QString dcmdumpTransferSyntax(const QString& path);
// The file's dataset, decompressed; null when it can't be read or decoded.
std::unique_ptr<DcmDataset> decodedDataset(const QString& path);
