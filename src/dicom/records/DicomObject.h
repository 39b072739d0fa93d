#pragma once

#include "core/PixelMemory.h"
#include "dicom/codec/PixelAdmission.h"
#include "dicom/render/DcmImageFrame.h"
#include "dicom/render/DcmImageInfo.h"
#include "dicom/render/ImageInfoReader.h"
#include "dicom/records/Series.h"
#include "dicom/records/StorageDevice.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

class DcmFileFormat;

// What the index knows about one stored object, plus the image facts and pixels the loaders add.
// An object owns its series (and through it the study) and its storage device record, so two
// objects never share a Series or Study.
class DicomObject {
public:
    explicit DicomObject(Series* series);

    // The absolute path of the object's file: the storage root, the study folder and
    // "<modality>.<SOP Instance UID>". Empty when the object has no storage path, or when its UIDs
    // or other values would not give a file strictly below the storage root.
    QString filePath() const;

    // Reads the object's file: the image facts (once), the transfer syntax and the decoded pixels
    // of frame 0, or of every frame when allFrames is set. False when the file can't be read, its
    // transfer syntax is not one the server decodes, its frames are refused for decoding
    // (pixelRefusal), or no frame decodes. `seriesCount` answers
    // the series' object count when the file doesn't say it.
    bool loadObject(bool allFrames, const SeriesObjectCount& seriesCount = {});
    // The same without `pixelData`, for readers that draw from the frames.
    bool loadFrames(bool allFrames);
    // The same for frame `index` (from 0) alone, for readers that draw one frame; false also when
    // the object has no such frame.
    bool loadFrame(int index);
    // Fills imageInfo from the dataset unless it was loaded already.
    bool loadObjectImageInfo(DcmItem& dataset, const SeriesObjectCount& seriesCount = {});

    // Whether the object has its row in the index.
    bool isStored() const { return id != -1; }

    std::unique_ptr<Series> series;
    QString sopInstanceUid;  // also the file name's second part
    QString sopClassUid;
    QString transferSyntaxUid;
    QString contentDate;
    QString contentTime;
    QString instanceNumber = QStringLiteral("0");
    std::unique_ptr<StorageDevice> storageDevice;
    QVector<QSharedPointer<DcmImageFrame>> frames;
    DcmImageInfo imageInfo;
    QByteArray pixelData;
    bool imageInfoLoaded = false;
    // Cleared when a loader finds no Pixel Data in the file (a report, a waveform, a plan, a
    // document): such an object has no frame to draw or cut.
    bool holdsPixelData = true;
    // Why the loaders refused to decode the frames, when they did (PixelAdmission).
    std::optional<PixelAdmission::Refusal> pixelRefusal;
    // The process's pixel memory the decoded frames hold while the object keeps them.
    std::shared_ptr<PixelMemory::Lease> pixelLease;
    // The row id; -1 until the object has a row (isStored).
    int id = -1;
    int rows = 0;
    int columns = 0;
    int bitsAllocated = 0;
    int numberOfFrames = 0;

private:
    // The frames a load decodes: every one, or one of them.
    struct FrameChoice {
        bool all = false;
        int index = 0;
    };
    bool load(FrameChoice choice, const SeriesObjectCount& seriesCount, bool withPixelData);
    bool decode(DcmFileFormat& fileFormat, FrameChoice choice, bool withPixelData);
    // Checks the frames to decode and takes the memory they will hold; sets pixelRefusal when not.
    bool admitFrames(DcmFileFormat& fileFormat, FrameChoice choice, bool withPixelData);
};

// One allocation for the object and the shared pointer's counts, for objects kept in shared lists.
QSharedPointer<DicomObject> makeSharedDicomObject(Series* series);
