/*
 * Merges attribute maps and picks out the keys that belong to one record level. The record levels
 * ask RecordKeys, while the two worklist levels are ranges of key numbers, so renumbering or
 * inserting keys changes what belongs to them.
 */
#include "dicom/records/AttributeMap.h"

#include "dicom/records/RecordKeys.h"

namespace {

bool isKnownLevel(int level)
{
    return level >= AttributeLevel::Study && level <= AttributeLevel::UnifiedWorklist;
}

// The study, series and object levels are those of the keys' attribute tables; 42 (patient size) belongs to no level,
// 41 only to UPS.
bool belongsToLevel(int key, int level)
{
    using namespace AttributeKey;
    const auto within = [key](int first, int last) { return key >= first && key <= last; };
    switch (level) {
    case AttributeLevel::Study:
    case AttributeLevel::Series:
    case AttributeLevel::Object:
        return RecordKeys::matchLevel(key) == level;
    case AttributeLevel::ModalityWorklist:
        // These are keys 36 to 40 and 43 to 56, which leaves out patient weight and size.
        return within(WorklistPatientId, WorklistPatientBirthDate) || within(WorklistAccessionNumber, SpsStatus);
    case AttributeLevel::UnifiedWorklist:
        // These are keys 36 to 41, 43 to 49 and 57 to 70; the patient and requested procedure keys
        // thus belong to both worklists.
        return within(WorklistPatientId, PatientWeight)
            || within(WorklistAccessionNumber, RequestedProcedureCodeMeaning)
            || within(InputReadinessState, UpsFinishTime);
    default:
        return false;
    }
}

}  // namespace

void AttributeMap::merge(AttributeMap& target, const AttributeMap& source)
{
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        target.insert(it.key(), it.value());
}

QVector<int> AttributeMap::keysOfLevel(const AttributeMap& map, int level)
{
    QVector<int> keys;
    if (!isKnownLevel(level))
        return keys;
    // The level is the index, so a new level needs its entry here; the numbers only size the
    // reservation and do not limit the result.
    static const int typicalCount[] = {12, 12, 11, 19, 26};
    keys.reserve(typicalCount[level]);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (belongsToLevel(it.key(), level))
            keys.append(it.key());
    }
    return keys;
}

bool AttributeMap::hasKeysOfLevel(const AttributeMap& map, int level)
{
    return !keysOfLevel(map, level).isEmpty();
}
