/*
 * Tells whether an attribute key holds a date, a time or text, asking RecordKeys first and then
 * its own list of worklist and workitem keys.
 */
#include "dicom/AttributeKey.h"

#include "dicom/RecordKeys.h"

int attributeValueKind(int key)
{
    // The study, series and object keys as their attribute tables give them.
    const int recordKind = RecordKeys::valueKind(key);
    // A negative kind means RecordKeys does not know the key.
    if (recordKind >= 0)
        return recordKind;
    using namespace AttributeKey;
    switch (key) {
    case WorklistPatientBirthDate:
    case SpsStartDate:
    case UpsStartDate:
    case UpsModificationDate:
    case UpsFinishDate:
        return AttributeValueKind::Date;
    case SpsStartTime:
    case UpsStartTime:
    case UpsModificationTime:
    case UpsFinishTime:
        return AttributeValueKind::Time;
    // Any key not listed counts as text, so a new date or time key must be added above.
    default:
        return AttributeValueKind::Text;
    }
}
