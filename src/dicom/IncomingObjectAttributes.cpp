/*
 * Parses a DICOM object from a device up to a chosen tag and turns its dataset into study, series
 * and object attribute maps. The full and the header read differ only in that tag. After a parse
 * error or without a dataset the maps stay unfilled, so callers must look at the status first.
 */
#include "dicom/IncomingObjectAttributes.h"

#include "dicom/DatasetToAttributeMap.h"
#include "dicom/DcmQIODeviceInputStream.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"

namespace {

// Values longer than this stay in the file.
constexpr Uint32 maxLoadedValueLength = 4096;

QString metaTransferSyntaxUid(DcmFileFormat& file)
{
    OFString uid;
    if (file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).bad())
        return QString();
    return QString::fromLatin1(uid.c_str());
}

IncomingObjectAttributes readUntil(const QSharedPointer<QIODevice>& device, const DcmTagKey& stopTag)
{
    using Status = IncomingObjectAttributes::Status;
    IncomingObjectAttributes attributes;
    DcmFileFormat file;
    DcmQIODeviceInputStream stream(device);
    // DCMTK's read needs its transfer state set up before and closed after; closing comes before
    // the result is tested, so it also happens on failure.
    file.transferInit();
    const OFCondition condition = file.readUntilTag(stream, EXS_Unknown, EGL_noChange, maxLoadedValueLength, stopTag);
    file.transferEnd();
    if (condition.bad()) {
        attributes.errorText = QString::fromLocal8Bit(condition.text());
        return attributes;
    }
    DcmDataset* dataset = file.getDataset();
    if (!dataset) {
        attributes.status = Status::NoDataset;
        return attributes;
    }
    attributes.study = studyDatasetToMap(dataset);
    attributes.series = seriesDatasetToMap(dataset);
    attributes.object = objectDatasetToMap(dataset);
    const QString metaUid = metaTransferSyntaxUid(file);
    // The UID from the meta header only fills a gap: a value the object map already holds wins,
    // and an empty UID is not inserted.
    if (!attributes.object.contains(AttributeKey::TransferSyntaxUid) && !metaUid.isEmpty())
        attributes.object.insert(AttributeKey::TransferSyntaxUid, metaUid);
    attributes.status = Status::Read;
    return attributes;
}

}  // namespace

IncomingObjectAttributes IncomingObjectAttributes::read(const QSharedPointer<QIODevice>& device)
{
    // No element carries this tag, so the parser runs to the end of the dataset.
    return readUntil(device, DCM_UndefinedTagKey);
}

IncomingObjectAttributes IncomingObjectAttributes::readHeader(const QSharedPointer<QIODevice>& device)
{
    // Elements come in ascending tag order, so stopping at (0040,1002) still takes in the Request
    // Attributes Sequence (0040,0275) but not the pixel data (7FE0,0010).
    return readUntil(device, DCM_ReasonForTheRequestedProcedure);
}
