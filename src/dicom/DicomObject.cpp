#include "dicom/DicomObject.h"

DicomObject::DicomObject(Series* series) : series(series)
{
}

QSharedPointer<DicomObject> makeSharedDicomObject(Series* series)
{
    return QSharedPointer<DicomObject>::create(series);
}
