/*
 * Creates study, series and object records and fills them from a map of keyed values. The three
 * functions share one template that walks the level's attribute rows. A series or object first
 * takes over its owning record and then has only its own members set; the owner is not filled
 * again.
 */
#include "dicom/records/RecordsFromAttributeMap.h"

#include "dicom/records/ObjectAttributes.h"
#include "dicom/records/SeriesAttributes.h"
#include "dicom/records/StudyAttributes.h"

namespace {

template <typename Record>
void build(const AttributeMap& map, const std::vector<RecordAttribute<Record>>& rows, Record& record)
{
    for (const RecordAttribute<Record>& row : rows) {
        if (!row.isBuilt())
            continue;
        const auto found = map.constFind(row.key);
        // A key that is present with an empty value still goes on to assign and overwrites the
        // default; only a missing key is skipped.
        if (found == map.cend())
            continue;
        // The cut goes through text: a Requested Procedure ID of 20 characters, limited to 16 by
        // its row, keeps the first 16.
        if (row.builtLength > 0)
            row.member.assign(record, found.value().toString().left(row.builtLength));
        else
            row.member.assign(record, found.value());
    }
}

}  // namespace

std::unique_ptr<Study> studyFromKeyMap(const AttributeMap& map)
{
    auto study = std::make_unique<Study>();
    build(map, StudyAttributes::rows(), *study);
    return study;
}

std::unique_ptr<Series> seriesFromKeyMap(const AttributeMap& map, std::unique_ptr<Study> study)
{
    // The constructor takes a raw pointer and stores it in the series' own unique_ptr, so
    // release() hands the study over without a double delete. A null study passes through as null.
    auto series = std::make_unique<Series>(study.release());
    build(map, SeriesAttributes::rows(), *series);
    return series;
}

std::unique_ptr<DicomObject> dicomObjectFromMap(const AttributeMap& map, std::unique_ptr<Series> series)
{
    auto object = std::make_unique<DicomObject>(series.release());
    build(map, ObjectAttributes::rows(), *object);
    return object;
}
