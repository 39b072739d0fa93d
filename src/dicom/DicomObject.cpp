/*
 * Builds the path of an object's file from the storage root, the study folder, the modality and
 * the SOP Instance UID. A missing or refused part is logged and gives an empty path, so callers
 * must test for that.
 */
#include "dicom/DicomObject.h"

#include "core/logging/LogStream.h"
#include "dicom/DicomUid.h"
#include "dicom/FileUtils.h"
#include "dicom/StoragePathRules.h"

DicomObject::DicomObject(Series* series) : series(series)
{
}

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
    if (!DicomUid::isValid(sopInstanceUid) || !DicomUid::isValid(study->studyInstanceUid)) {
        logError() << "DicomObject: cannot build a file path, Study or SOP Instance UID is not a valid UID";
        return QString();
    }
    // The three-argument arg() fills all markers in one pass, so a "%2" inside the folder name or
    // modality stays plain text.
    const QString relativePath = sanitizeFileName(
        QStringLiteral("%1/%2.%3").arg(study->studyFolder(), valueSegment(series->modality), sopInstanceUid));
    const QString path = root + QLatin1Char('/') + relativePath;
    // The test runs on the sanitized text that is returned. Dot segments are refused only in the
    // part built from the object's values, not in the configured root.
    if (!hasNoDotSegment(relativePath) || !liesUnder(root, path)) {
        logError() << "DicomObject: refused file path outside the storage root for SOP Instance UID " << sopInstanceUid;
        return QString();
    }
    return path;
}

QSharedPointer<DicomObject> makeSharedDicomObject(Series* series)
{
    return QSharedPointer<DicomObject>::create(series);
}
