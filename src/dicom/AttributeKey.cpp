#include "dicom/AttributeKey.h"

#include "dicom/RecordKeys.h"

int attributeValueKind(int key)
{
    // The study, series and object keys as their attribute tables give them.
    const int recordKind = RecordKeys::valueKind(key);
    if (recordKind >= 0)
        return recordKind;
    using namespace AttributeKey;
    switch (key) {
    case WorklistPatientBirthDate:
    case SpsStartDate:
        return AttributeValueKind::Date;
    case SpsStartTime:
        return AttributeValueKind::Time;
    default:
        return AttributeValueKind::Text;
    }
}
