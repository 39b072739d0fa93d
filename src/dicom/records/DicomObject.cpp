/*
 * Finds an object's file below its storage root and loads its image facts and pixels. The public
 * loaders differ only in the frames they choose and in whether they want pixelData; all meet in
 * load, which reads the file, fills the facts, reserves memory and then decodes within that
 * reservation. The results stay in the object's fields, and a load that returns false may have set
 * some of them. The series, study, storage device and SOP Instance UID must be in place first, as
 * the path is built from them.
 */
#include "dicom/records/DicomObject.h"

#include "core/logging/LogStream.h"
#include "dicom/records/DicomUid.h"
#include "dicom/io/ConditionText.h"
#include "core/FileUtils.h"
#include "dicom/codec/PixelFrames.h"
#include "dicom/io/InflationGrant.h"
#include "dicom/io/ObjectLoading.h"
#include "dicom/records/StoragePathRules.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

// Takes ownership: the series is deleted with the object, so it must come from new and have no
// other owner. A null series is accepted, but filePath then gives no path.
DicomObject::DicomObject(Series* series) : series(series)
{
}

// Each refusal is logged and gives a null text, so the result must be tested before use.
QString DicomObject::filePath() const
{
    const QString root = storageDevice ? storageDevice->storagePath() : QString();
    if (root.isEmpty()) {
        logError() << "DicomObject: cannot get storage device path";
        return QString();
    }
    const Study* study = series ? series->study.get() : nullptr;
    if (!study) {
        logError() << "DicomObject: cannot build a file path without series and study";
        return QString();
    }
    using namespace StoragePathRules;
    // A valid UID holds only digits and single dots between them, so it can bring neither a slash
    // nor ".." into the path.
    if (!DicomUid::isValid(sopInstanceUid) || !DicomUid::isValid(study->studyInstanceUid)) {
        logError() << "DicomObject: cannot build a file path, Study or SOP Instance UID is not a valid UID";
        return QString();
    }
    // One arg() call fills all three places in a single pass, so a "%2" inside the study folder is
    // not taken for a place to fill.
    const QString relativePath = sanitizeFileName(
        QStringLiteral("%1/%2.%3").arg(study->studyFolder(), valueSegment(series->modality), sopInstanceUid));
    if (!segmentsFitFileNames(relativePath)) {
        logError()
            << "DicomObject: cannot build a file path, a folder or file name would be too long for SOP Instance UID "
            << sopInstanceUid;
        return QString();
    }
    const QString path = root + QLatin1Char('/') + relativePath;
    // This looks at the finished path, after the values have been cleaned and joined, so it holds
    // whatever the folder and modality contributed.
    if (!hasNoDotSegment(relativePath) || !liesUnder(root, path)) {
        logError() << "DicomObject: refused file path outside the storage root for SOP Instance UID " << sopInstanceUid;
        return QString();
    }
    return path;
}

bool DicomObject::loadObject(bool allFrames, const SeriesObjectCount& seriesCount)
{
    return load(FrameChoice{allFrames, 0}, seriesCount, true);
}

bool DicomObject::loadFrames(bool allFrames)
{
    return load(FrameChoice{allFrames, 0}, {}, false);
}

bool DicomObject::loadFrame(int index)
{
    return load(FrameChoice{false, index}, {}, false);
}

// The order of steps matters: admitFrames needs the rows and columns from the image facts, and
// decode runs within the lease that admitFrames takes.
bool DicomObject::load(FrameChoice choice, const SeriesObjectCount& seriesCount, bool withPixelData)
{
    // A deflated file is read whole, within its grant, held while the file is.
    const std::optional<InflationGrant::Hold> inflation = InflationGrant::take(filePath(), sopInstanceUid);
    if (!inflation) {
        // Tells a caller that memory was lacking; an unreadable file gives false without a reason
        // here.
        pixelRefusal = PixelAdmission::Refusal::NoRoom;
        return false;
    }
    DcmFileFormat fileFormat;
    // An unreadable file leaves an empty dataset, which the image facts refuse.
    const bool readWhole = ObjectLoading::readDcmFileFormat(filePath(), fileFormat);
    DcmMetaInfo* meta = fileFormat.getMetaInfo();
    DcmDataset* dataset = fileFormat.getDataset();
    if (!meta || !dataset)
        return false;
    // Only a file read whole shows that it holds no Pixel Data.
    holdsPixelData = !readWhole || dataset->tagExists(DCM_PixelData);
    if (!holdsPixelData)
        return false;
    if (!imageInfoLoaded && !loadObjectImageInfo(*dataset, seriesCount))
        return false;
    OFString syntax;
    const OFCondition status = meta->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
    if (status.bad()) {
        logWarn(LogModuleTag::ServerCore)
            << "loadObject: Cannot read transfer syntax. Status = " << conditionText(status);
        return false;
    }
    transferSyntaxUid = QString::fromLatin1(syntax.c_str());
    // admitFrames stands last because it reserves memory: a syntax or frame index that fails the
    // earlier tests then takes none.
    if (!ObjectLoading::isLoadableTransferSyntax(transferSyntaxUid) || choice.index < 0
        || choice.index >= PixelFrames::count(fileFormat) || !admitFrames(fileFormat, choice, withPixelData))
        return false;
    bool decoded = false;
    // Two outcomes are kept apart: ran tells whether the work was admitted to its end, decoded
    // whether it gave pixels. A decoder that merely fails returns false without a refusal.
    const PixelAdmission::Ran ran = PixelAdmission::within(
        *pixelLease, sopInstanceUid, [&] { decoded = decode(fileFormat, choice, withPixelData); });
    if (ran)
        return decoded;
    pixelRefusal = ran.refusal;
    // Drops whatever was decoded before the refusal, and does so before the lease goes, so the
    // object does not keep pixels whose memory is already given back.
    frames.clear();
    pixelData.clear();
    pixelLease.reset();
    return false;
}

bool DicomObject::decode(DcmFileFormat& fileFormat, FrameChoice choice, bool withPixelData)
{
    DcmDataset& dataset = *fileFormat.getDataset();
    // The index is not needed here: loadObject is the one loader that wants pixelData, and it
    // chooses frame 0 or all frames.
    if (withPixelData)
        return ObjectLoading::loadObjectPixdata(pixelData, dataset, imageInfo, frames, choice.all);
    // A later frame is found by its first fragment, looked up by a number counted from 1: index 2
    // asks for frame 3.
    if (choice.index > 0)
        return ObjectLoading::loadFrame(dataset, imageInfo, frames, choice.index,
                                        quint32(PixelFrames::firstFragment(fileFormat, choice.index + 1)));
    return ObjectLoading::loadFrames(dataset, imageInfo, frames, choice.all);
}

bool DicomObject::admitFrames(DcmFileFormat& fileFormat, FrameChoice choice, bool withPixelData)
{
    // With frames of 500,000 bytes, loading all 10 asks for 5,000,000 bytes, or 5,500,000 with
    // pixelData; one frame asks for 500,000 or 1,000,000.
    const quint64 frameBytes = PixelAdmission::decodedFrameBytes(fileFormat);
    const quint64 frameCount = choice.all ? quint64(PixelFrames::count(fileFormat)) : 1;
    // The first frame is copied once more, rescaled, into pixelData.
    const quint64 bytes = frameBytes * (frameCount + (withPixelData ? 1 : 0));
    // What is loaded is drawn: a picture the bound could never grant beside it is refused now.
    const quint64 picture = PixelAdmission::pictureBytes(imageInfo.rows, imageInfo.columns);
    // An empty list stands for every frame; a single frame is named by its number from 1.
    PixelAdmission::Admitted admitted = PixelAdmission::frames(
        fileFormat, choice.all ? QVector<int>() : QVector<int>{choice.index + 1}, bytes, sopInstanceUid, picture);
    if (!admitted) {
        pixelRefusal = admitted.refusal;
        return false;
    }
    pixelLease = std::make_shared<PixelMemory::Lease>(std::move(*admitted.lease));
    return true;
}

bool DicomObject::loadObjectImageInfo(DcmItem& dataset, const SeriesObjectCount& seriesCount)
{
    if (imageInfoLoaded)
        return true;
    const std::optional<int> seriesId = series ? std::optional<int>(series->id) : std::nullopt;
    // The flag stays false after a failed read, so the next call tries again, while a success is
    // kept for the object's life unless the flag is cleared.
    imageInfoLoaded = ImageInfoReader::read(dataset, imageInfo, seriesId, seriesCount);
    return imageInfoLoaded;
}

QSharedPointer<DicomObject> makeSharedDicomObject(Series* series)
{
    return QSharedPointer<DicomObject>::create(series);
}
