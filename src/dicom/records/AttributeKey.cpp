/*
 * Answers what a search must know of an attribute key. The kind comes from the record tables first
 * and from a switch for the worklist dates and times; attributeKeyFacts joins it with the column
 * facts for every key once, then answers by index.
 */
#include "dicom/records/AttributeKey.h"

#include "dicom/records/RecordKeys.h"

#include <array>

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
    case UpsStartDate:
    case UpsModificationDate:
    case UpsFinishDate:
        return AttributeValueKind::Date;
    case SpsStartTime:
    case UpsStartTime:
    case UpsModificationTime:
    case UpsFinishTime:
        return AttributeValueKind::Time;
    default:
        return AttributeValueKind::Text;
    }
}

const AttributeKeyFacts& attributeKeyFacts(int key)
{
    // UpsFinishTime is the highest key, 70, so the table has 71 entries; a key numbered above it
    // gets the defaults until this bound moves.
    constexpr int keyCount = AttributeKey::UpsFinishTime + 1;
    static const std::array<AttributeKeyFacts, keyCount> facts = [] {
        std::array<AttributeKeyFacts, keyCount> gathered;
        for (int each = 0; each < keyCount; ++each) {
            gathered[each] = {attributeValueKind(each), RecordKeys::column(each), RecordKeys::compareLength(each),
                              RecordKeys::canonicalColumn(each), RecordKeys::storedAsInteger(each)};
        }
        return gathered;
    }();
    static const AttributeKeyFacts none;
    return key >= 0 && key < keyCount ? facts[key] : none;
}
