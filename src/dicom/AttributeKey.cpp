#include "dicom/AttributeKey.h"

int attributeValueKind(int key)
{
    using namespace AttributeKey;
    switch (key) {
    case PatientBirthDate:
    case StudyDate:
    case SeriesDate:
    case PpsStartDate:
    case ContentDate:
    case WorklistPatientBirthDate:
    case SpsStartDate:
        return AttributeValueKind::Date;
    case StudyTime:
    case SeriesTime:
    case PpsStartTime:
    case ContentTime:
    case SpsStartTime:
        return AttributeValueKind::Time;
    case SeriesStudyRowId:
    case ObjectSeriesRowId:
    case Rows:
    case Columns:
    case BitsAllocated:
    case NumberOfFrames:
        return AttributeValueKind::Integer;
    default:
        return AttributeValueKind::Text;
    }
}
