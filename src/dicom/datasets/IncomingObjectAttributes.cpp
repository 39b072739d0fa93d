#include "dicom/datasets/IncomingObjectAttributes.h"

#include "dicom/datasets/DatasetToAttributeMap.h"
#include "dicom/io/DcmQIODeviceInputStream.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcistrmb.h"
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

IncomingObjectAttributes readUntil(DcmInputStream& stream, const DcmTagKey& stopTag)
{
    using Status = IncomingObjectAttributes::Status;
    IncomingObjectAttributes attributes;
    DcmFileFormat file;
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
    if (!attributes.object.contains(AttributeKey::TransferSyntaxUid) && !metaUid.isEmpty())
        attributes.object.insert(AttributeKey::TransferSyntaxUid, metaUid);
    attributes.status = Status::Read;
    return attributes;
}

}  // namespace

IncomingObjectAttributes IncomingObjectAttributes::read(const QSharedPointer<QIODevice>& device)
{
    DcmQIODeviceInputStream stream(device);
    return readUntil(stream, DCM_UndefinedTagKey);
}

IncomingObjectAttributes IncomingObjectAttributes::read(const QByteArray& fileContent)
{
    DcmInputBufferStream stream;
    stream.setBuffer(fileContent.constData(), offile_off_t(fileContent.size()));
    stream.setEos();
    return readUntil(stream, DCM_UndefinedTagKey);
}

IncomingObjectAttributes IncomingObjectAttributes::readHeader(const QSharedPointer<QIODevice>& device)
{
    DcmQIODeviceInputStream stream(device);
    return readUntil(stream, DCM_ReasonForTheRequestedProcedure);
}
