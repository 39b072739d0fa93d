#include "dicom/datasets/SecondaryCaptureImage.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/libi2d/i2d.h"
#include "dcmtk/dcmdata/libi2d/i2djpgs.h"
#include "dcmtk/dcmdata/libi2d/i2dplsc.h"

#include <QFile>

#include <memory>

namespace {

// Every text goes in as UTF-8, which the data set declares.
void put(DcmDataset& dataset, const DcmTagKey& tag, const QString& value)
{
    dataset.putAndInsertString(tag, value.toUtf8().constData());
}

void stampIdentity(DcmDataset& dataset, const SecondaryCaptureImage::Identity& identity)
{
    const Study& study = identity.study;
    put(dataset, DCM_SpecificCharacterSet, QStringLiteral("ISO_IR 192"));
    put(dataset, DCM_PatientName, study.patientName);
    put(dataset, DCM_PatientID, study.patientId);
    put(dataset, DCM_PatientBirthDate, study.patientBirthDate);
    put(dataset, DCM_PatientSex, study.patientSex);
    put(dataset, DCM_StudyDate, study.studyDate);
    put(dataset, DCM_StudyTime, study.studyTime);
    put(dataset, DCM_AccessionNumber, study.accessionNumber());
    put(dataset, DCM_ReferringPhysicianName, study.referringPhysicianName);
    put(dataset, DCM_StudyInstanceUID, study.studyInstanceUid);
    put(dataset, DCM_StudyID, study.studyId());
    put(dataset, DCM_SeriesInstanceUID, identity.seriesInstanceUid);
    put(dataset, DCM_Modality, QStringLiteral("OT"));
    put(dataset, DCM_SeriesNumber, QString::number(identity.seriesNumber));
    put(dataset, DCM_ConversionType, QStringLiteral("SI"));
    put(dataset, DCM_InstanceNumber, QString::number(identity.instanceNumber));
    put(dataset, DCM_SOPClassUID, QStringLiteral(UID_SecondaryCaptureImageStorage));
    put(dataset, DCM_SOPInstanceUID, identity.sopInstanceUid);
}

}  // namespace

QString SecondaryCaptureImage::convertJpeg(const QString& jpegFile, const Identity& identity, const QString& dicomFile)
{
    Image2Dcm converter;
    I2DJpegSource source;
    source.setImageFile(OFString(QFile::encodeName(jpegFile).constData()));
    I2DOutputPlugSC plug;
    DcmDataset* converted = nullptr;
    E_TransferSyntax syntax = EXS_Unknown;
    OFCondition condition = converter.convertFirstFrame(&source, &plug, 1, converted, syntax);
    std::unique_ptr<DcmDataset> dataset(converted);
    if (condition.good())
        condition = converter.updateOffsetTable();
    if (condition.good())
        condition = converter.updateLossyCompressionInfo(&source, 1, dataset.get());
    if (condition.bad() || !dataset)
        return QStringLiteral("the picture can't be read: %1").arg(QString::fromLatin1(condition.text()));
    stampIdentity(*dataset, identity);
    DcmFileFormat file(dataset.get());
    condition = file.saveFile(QFile::encodeName(dicomFile).constData(), syntax, EET_ExplicitLength);
    if (condition.bad())
        return QStringLiteral("the object can't be written: %1").arg(QString::fromLatin1(condition.text()));
    return QString();
}
