/*
 * Supplies the object level's attribute rows, built once on the first call of rows() and shared by
 * every later caller. Rows for the object's own values come from objectAttributesOwn and take part
 * in reading, building, matching and storing. The UIDs of the owning series and study come from
 * ownerUid and are only answered, while the series' row id is put together by hand and only
 * matched. What a row takes part in follows from its flags together with its tag, key, column and
 * member, so leaving one of these unset also switches uses off.
 */
#include "dicom/records/ObjectAttributes.h"

#include "dicom/datasets/DcmTagConversion.h"

#include "dcmtk/dcmdata/dcdeftag.h"

namespace {

using namespace AttributeKey;
using ObjectAttributesRow = ObjectAttributes::Row;

constexpr ResponseEncoding objectAttributesEncoded = ResponseEncoding::CharacterSet;
constexpr ResponseEncoding objectAttributesLocal = ResponseEncoding::Local;
// With this encoding own() leaves out the Answer flag, so image size, bit depth and frame count
// can be searched and stored but never reach a response.
constexpr ResponseEncoding unanswered = ResponseEncoding::None;

ObjectAttributesRow objectAttributesOwn(const DcmTagKey& tag, int key, const char* column, ResponseEncoding encoding,
                                        RecordMember<DicomObject> member)
{
    return ObjectAttributesRow::own(attributeTag(tag), key, column, encoding, member);
}

// The UID of the series or study the object belongs to, answered when no record of its own does.
ObjectAttributesRow ownerUid(const DcmTagKey& tag, RecordMember<DicomObject>::Getter uid)
{
    // The key stays -1 and the column null, so the row is never read, built, matched or stored.
    // The getter comes without a setter, as the value belongs to another record.
    ObjectAttributesRow row;
    row.tag = attributeTag(tag);
    row.encoding = objectAttributesEncoded;
    row.member = RecordMember<DicomObject>(uid);
    row.uses = AttributeUse::AnswerWhenKnown;
    return row;
}

std::vector<ObjectAttributesRow> objectAttributesMakeRows()
{
    // The series' row id: searched only (the row readers link the object to its series by it).
    ObjectAttributesRow seriesRow;
    // Tag and member stay unset: the row id has no DICOM element and no field of the object to
    // fill.
    seriesRow.key = ObjectSeriesRowId;
    seriesRow.valueKind = AttributeValueKind::Integer;
    seriesRow.column = "SERIES_ID";
    seriesRow.uses = AttributeUse::Match;

    // The refinements return changed copies, so they must be chained onto the row here; a call
    // whose result is dropped changes nothing. No date or time row names a canonical column, so
    // both are compared as text in their own column. The false given for the instance number means
    // its column does not hold an integer.
    return {
        seriesRow,
        objectAttributesOwn(DCM_SOPInstanceUID, SopInstanceUid, "SOP_INSTANCE_UID", objectAttributesEncoded,
                            &DicomObject::sopInstanceUid),
        objectAttributesOwn(DCM_SOPClassUID, SopClassUid, "SOP_CLASS_UID", objectAttributesLocal,
                            &DicomObject::sopClassUid),
        objectAttributesOwn(DCM_TransferSyntaxUID, TransferSyntaxUid, "TRANSFER_SYNTAX_UID", objectAttributesLocal,
                            &DicomObject::transferSyntaxUid),
        objectAttributesOwn(DCM_ContentDate, ContentDate, "OBJECT_DATE", objectAttributesLocal,
                            &DicomObject::contentDate)
            .ofKind(AttributeValueKind::Date),
        objectAttributesOwn(DCM_ContentTime, ContentTime, "OBJECT_TIME", objectAttributesLocal,
                            &DicomObject::contentTime)
            .ofKind(AttributeValueKind::Time),
        objectAttributesOwn(DCM_InstanceNumber, InstanceNumber, "OBJECT_NUMBER", objectAttributesLocal,
                            &DicomObject::instanceNumber)
            .asNumberText(false),
        objectAttributesOwn(DCM_Rows, Rows, "DCM_ROWS", unanswered, &DicomObject::rows)
            .ofKind(AttributeValueKind::Integer),
        objectAttributesOwn(DCM_Columns, Columns, "DCM_COLUMNS", unanswered, &DicomObject::columns)
            .ofKind(AttributeValueKind::Integer),
        objectAttributesOwn(DCM_BitsAllocated, BitsAllocated, "BITS_ALLOCATED", unanswered, &DicomObject::bitsAllocated)
            .ofKind(AttributeValueKind::Integer),
        objectAttributesOwn(DCM_NumberOfFrames, NumberOfFrames, "NUMBER_OF_FRAMES", unanswered,
                            &DicomObject::numberOfFrames)
            .ofKind(AttributeValueKind::Integer),
        ownerUid(DCM_SeriesInstanceUID,
                 [](const DicomObject& o) -> QVariant { return o.series ? o.series->seriesInstanceUid : QString(); }),
        ownerUid(DCM_StudyInstanceUID,
                 [](const DicomObject& o) -> QVariant {
                     // Both links are tested because an object may have no series and a series no
                     // study. The empty text that results is not answered.
                     return o.series && o.series->study ? o.series->study->studyInstanceUid : QString();
                 }),
    };
}

}  // namespace

const std::vector<ObjectAttributesRow>& ObjectAttributes::rows()
{
    // The local static is filled on first use, whatever the order in which other globals start,
    // and the returned reference stays valid afterwards.
    static const std::vector<ObjectAttributesRow> table = objectAttributesMakeRows();
    return table;
}
