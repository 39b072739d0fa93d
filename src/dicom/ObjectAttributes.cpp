/*
 * Builds the table that ties object attributes to their DICOM tag, map key, index column and
 * DicomObject member, and states which uses each row allows. Rows for the object's own values come
 * from own() and are refined by chained calls. The series' row id and the UIDs of the owning
 * series and study are assembled separately, because they belong to other records.
 */
#include "dicom/ObjectAttributes.h"

#include "dicom/DcmTagConversion.h"

#include "dcmtk/dcmdata/dcdeftag.h"

namespace {

using namespace AttributeKey;
using Row = ObjectAttributes::Row;

constexpr ResponseEncoding encoded = ResponseEncoding::CharacterSet;
constexpr ResponseEncoding local = ResponseEncoding::Local;
constexpr ResponseEncoding unanswered = ResponseEncoding::None;

// Taking a RecordMember lets the table pass a plain pointer to member, such as &DicomObject::rows,
// which converts on the call.
Row own(const DcmTagKey& tag, int key, const char* column, ResponseEncoding encoding,
        RecordMember<DicomObject> member)
{
    return Row::own(attributeTag(tag), key, column, encoding, member);
}

// The UID of the series or study the object belongs to, answered when no record of its own does.
Row ownerUid(const DcmTagKey& tag, RecordMember<DicomObject>::Getter uid)
{
    // Key and column keep their defaults, since the UID is held by the series or study record and
    // not by the object's.
    Row row;
    row.tag = attributeTag(tag);
    row.encoding = encoded;
    // Made from a getter alone: the value is looked up through the object's links when asked for,
    // and there is no setter to write it back.
    row.member = RecordMember<DicomObject>(uid);
    row.uses = AttributeUse::AnswerWhenKnown;
    return row;
}

std::vector<Row> makeRows()
{
    // The series' row id: searched only (the row readers link the object to its series by it).
    Row seriesRow;
    // Tag and member stay unset, as a database row id has no DICOM attribute to be read from or
    // answered in.
    seriesRow.key = ObjectSeriesRowId;
    seriesRow.valueKind = AttributeValueKind::Integer;
    seriesRow.column = "SERIES_ID";
    seriesRow.uses = AttributeUse::Match;

    return {
        seriesRow,
        own(DCM_SOPInstanceUID, SopInstanceUid, "SOP_INSTANCE_UID", encoded, &DicomObject::sopInstanceUid),
        own(DCM_SOPClassUID, SopClassUid, "SOP_CLASS_UID", local, &DicomObject::sopClassUid),
        own(DCM_TransferSyntaxUID, TransferSyntaxUid, "TRANSFER_SYNTAX_UID", local, &DicomObject::transferSyntaxUid),
        own(DCM_ContentDate, ContentDate, "OBJECT_DATE", local, &DicomObject::contentDate)
            .ofKind(AttributeValueKind::Date),
        own(DCM_ContentTime, ContentTime, "OBJECT_TIME", local, &DicomObject::contentTime)
            .ofKind(AttributeValueKind::Time),
        own(DCM_InstanceNumber, InstanceNumber, "OBJECT_NUMBER", local, &DicomObject::instanceNumber)
            .asNumberText(false),
        own(DCM_Rows, Rows, "DCM_ROWS", unanswered, &DicomObject::rows).ofKind(AttributeValueKind::Integer),
        own(DCM_Columns, Columns, "DCM_COLUMNS", unanswered, &DicomObject::columns).ofKind(AttributeValueKind::Integer),
        own(DCM_BitsAllocated, BitsAllocated, "BITS_ALLOCATED", unanswered, &DicomObject::bitsAllocated)
            .ofKind(AttributeValueKind::Integer),
        own(DCM_NumberOfFrames, NumberOfFrames, "NUMBER_OF_FRAMES", unanswered, &DicomObject::numberOfFrames)
            .ofKind(AttributeValueKind::Integer),
        ownerUid(DCM_SeriesInstanceUID,
                 [](const DicomObject& o) -> QVariant { return o.series ? o.series->seriesInstanceUid : QString(); }),
        ownerUid(DCM_StudyInstanceUID, [](const DicomObject& o) -> QVariant {
            // Both links are tested before use, so an object without a series, or whose series has
            // no study, gives an empty text instead of following a null pointer.
            return o.series && o.series->study ? o.series->study->studyInstanceUid : QString();
        }),
    };
}

}  // namespace

const std::vector<Row>& ObjectAttributes::rows()
{
    // Built on the first call; C++ runs this initialisation once even when threads arrive
    // together, and the returned reference stays valid until the program ends.
    static const std::vector<Row> table = makeRows();
    return table;
}
