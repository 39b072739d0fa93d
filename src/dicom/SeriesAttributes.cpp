/*
 * Builds the table that links series attributes to their DICOM tag, map key, index column and
 * Series member. Rows for the series' own values start in own() and are refined by chained calls
 * for value kind, comparison column, enclosing sequence or length limit. The study's row id, the
 * study's UID and the image count are put together by hand, as they do not fit that pattern. The
 * finished table is shared and constant.
 */
#include "dicom/SeriesAttributes.h"

#include "dicom/DcmTagConversion.h"

#include "dcmtk/dcmdata/dcdeftag.h"

namespace {

using namespace AttributeKey;
using Row = SeriesAttributes::Row;

constexpr ResponseEncoding encoded = ResponseEncoding::CharacterSet;
constexpr ResponseEncoding local = ResponseEncoding::Local;

// Requested Procedure ID is a short string (SH) of at most 16 characters.
constexpr int maxRequestedProcedureIdLength = 16;

// Fixes the record type to Series, so the table can pass pointers such as &Series::modality and
// have them converted on the call.
Row own(const DcmTagKey& tag, int key, const char* column, ResponseEncoding encoding, RecordMember<Series> member)
{
    return Row::own(attributeTag(tag), key, column, encoding, member);
}

std::vector<Row> makeRows()
{
    using namespace AttributeUse;
    // The scheduled step ID and the requested procedure ID are items of this sequence in a series'
    // dataset, not top-level elements, so both rows below name it.
    const AttributeTag requestAttributes = attributeTag(DCM_RequestAttributesSequence);

    // The study's row id: searched only (the row readers link the series to its study by it).
    Row studyRow;
    // Has a key to search by but no tag or member, because a database row id is no DICOM
    // attribute.
    studyRow.key = SeriesStudyRowId;
    studyRow.valueKind = AttributeValueKind::Integer;
    studyRow.column = "STUDY_ID";
    studyRow.uses = Match;
    // The UID of the study the series belongs to: in the series' map, and answered when the study
    // record is not there to answer it.
    Row studyUid;
    studyUid.tag = attributeTag(DCM_StudyInstanceUID);
    studyUid.key = StudyInstanceUid;
    studyUid.encoding = encoded;
    // Looked up through the link to the study each time; a series without a study gives an empty
    // text.
    studyUid.member = RecordMember<Series>(
        [](const Series& s) -> QVariant { return s.study ? s.study->studyInstanceUid : QString(); });
    // The flags combine. Match and Store are left out because this row names no column.
    studyUid.uses = Read | AnswerWhenKnown;
    Row relatedInstances;
    relatedInstances.tag = attributeTag(DCM_NumberOfSeriesRelatedInstances);
    relatedInstances.encoding = local;
    // The count is answered as decimal text, 12 images giving "12". Without a key or column it can
    // be neither searched by nor stored.
    relatedInstances.member =
        RecordMember<Series>([](const Series& s) -> QVariant { return QString::number(s.imagesCount); });
    relatedInstances.uses = Answer;

    // Series date and time name a second, canonical column for comparisons, so the main column can
    // keep the text as it came. The performed step's date and time name no such column. The cut of
    // the requested procedure ID matches the one in seriesFromKeyMap.
    return {
        studyRow,
        own(DCM_Modality, Modality, "SERIES_MODALITY", local, &Series::modality),
        own(DCM_SeriesInstanceUID, SeriesInstanceUid, "SERIES_UID", encoded, &Series::seriesInstanceUid),
        own(DCM_SeriesDescription, SeriesDescription, "SERIES_DESCRIPTION", encoded, &Series::seriesDescription),
        own(DCM_SeriesDate, SeriesDate, "SERIES_DATE", local, &Series::seriesDate)
            .ofKind(AttributeValueKind::Date)
            .comparedIn("SERIES_DATE_CANONICAL"),
        own(DCM_SeriesTime, SeriesTime, "SERIES_TIME", local, &Series::seriesTime)
            .ofKind(AttributeValueKind::Time)
            .comparedIn("SERIES_TIME_CANONICAL"),
        own(DCM_SeriesNumber, SeriesNumber, "SERIES_NUMBER", local, &Series::seriesNumber).asNumberText(true),
        own(DCM_PerformedProcedureStepStartDate, PpsStartDate, "PERFORMED_PROCEDURE_STEP_START_DATE", local,
            &Series::ppsStartDate)
            .ofKind(AttributeValueKind::Date),
        own(DCM_PerformedProcedureStepStartTime, PpsStartTime, "PERFORMED_PROCEDURE_STEP_START_TIME", local,
            &Series::ppsStartTime)
            .ofKind(AttributeValueKind::Time),
        own(DCM_ScheduledProcedureStepID, ScheduledProcedureStepId, "SCHEDULED_PROCEDURE_STEP_ID", local,
            &Series::scheduledProcedureStepId)
            .insideSequence(requestAttributes),
        own(DCM_RequestedProcedureID, RequestedProcedureId, "REQUESTED_PROCEDURE_ID", local,
            &Series::requestedProcedureId)
            .insideSequence(requestAttributes)
            .builtCutTo(maxRequestedProcedureIdLength),
        own(DCM_BodyPartExamined, BodyPartExamined, "BODY_PART", local, &Series::bodyPartExamined),
        relatedInstances,
        studyUid,
    };
}

}  // namespace

const std::vector<Row>& SeriesAttributes::rows()
{
    // Local to the function, so the table is built on first use and only once, also with
    // concurrent callers.
    static const std::vector<Row> table = makeRows();
    return table;
}
