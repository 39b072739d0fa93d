/*
 * Supplies the series level's attribute rows, built once on the first call of rows() and shared
 * afterwards. Most rows come from seriesAttributesOwn and are read, built, matched, stored and
 * answered alike. Three are put together by hand because they take part in less: the study's row
 * id is only matched, the study's UID is read and answered, and the number of instances is only
 * answered. Refinements chained to a row then say where its element is found, how its column is
 * compared and how long a built value may be.
 */
#include "dicom/records/SeriesAttributes.h"

#include "dicom/datasets/DcmTagConversion.h"

#include "dcmtk/dcmdata/dcdeftag.h"

namespace {

using namespace AttributeKey;
using SeriesAttributesRow = SeriesAttributes::Row;

constexpr ResponseEncoding seriesAttributesEncoded = ResponseEncoding::CharacterSet;
constexpr ResponseEncoding seriesAttributesLocal = ResponseEncoding::Local;

// Requested Procedure ID is a short string (SH) of at most 16 characters.
constexpr int maxRequestedProcedureIdLength = 16;

SeriesAttributesRow seriesAttributesOwn(const DcmTagKey& tag, int key, const char* column, ResponseEncoding encoding,
                                        RecordMember<Series> member)
{
    // Every caller in this table passes a real encoding, so own() sets the Answer flag on all
    // these rows.
    return SeriesAttributesRow::own(attributeTag(tag), key, column, encoding, member);
}

std::vector<SeriesAttributesRow> seriesAttributesMakeRows()
{
    using namespace AttributeUse;
    // The two request IDs are looked for inside this sequence, at any depth, and not at the top
    // level of the data set.
    const AttributeTag requestAttributes = attributeTag(DCM_RequestAttributesSequence);

    // The study's row id: searched only (the row readers link the series to its study by it).
    SeriesAttributesRow studyRow;
    // With neither tag nor member the row can't be read, built or answered, even if more flags
    // were set.
    studyRow.key = SeriesStudyRowId;
    studyRow.valueKind = AttributeValueKind::Integer;
    studyRow.column = "STUDY_ID";
    studyRow.uses = Match;
    // The UID of the study the series belongs to: in the series' map, and answered when the study
    // record is not there to answer it.
    SeriesAttributesRow studyUid;
    // There is no column, as the series table refers to its study by row id. Build is left out
    // too: the UID is a member of the study, and the getter has no setter to write it there.
    studyUid.tag = attributeTag(DCM_StudyInstanceUID);
    studyUid.key = StudyInstanceUid;
    studyUid.encoding = seriesAttributesEncoded;
    // A series made from a row id alone has no study. It gives the empty text, which
    // AnswerWhenKnown keeps out of the response.
    studyUid.member = RecordMember<Series>(
        [](const Series& s) -> QVariant { return s.study ? s.study->studyInstanceUid : QString(); });
    studyUid.uses = Read | AnswerWhenKnown;
    SeriesAttributesRow relatedInstances;
    // The count has no key and no column in this table, so it can't be searched through it. It is
    // answered from imagesCount as decimal text, and a count of 0 goes out as "0" because Answer
    // does not hold back any value.
    relatedInstances.tag = attributeTag(DCM_NumberOfSeriesRelatedInstances);
    relatedInstances.encoding = seriesAttributesLocal;
    relatedInstances.member
        = RecordMember<Series>([](const Series& s) -> QVariant { return QString::number(s.imagesCount); });
    relatedInstances.uses = Answer;

    // Series date and time are compared in their canonical columns, while the performed step's
    // date and time have none and are compared as text in their own. The true given for the series
    // number says that its column holds an integer although the member is text, so conditions
    // compare numbers. The 16 character limit of the Requested Procedure ID acts only when a
    // record is built from a map; it does not shorten a value read from the column.
    return {
        studyRow,
        seriesAttributesOwn(DCM_Modality, Modality, "SERIES_MODALITY", seriesAttributesLocal, &Series::modality),
        seriesAttributesOwn(DCM_SeriesInstanceUID, SeriesInstanceUid, "SERIES_UID", seriesAttributesEncoded,
                            &Series::seriesInstanceUid),
        seriesAttributesOwn(DCM_SeriesDescription, SeriesDescription, "SERIES_DESCRIPTION", seriesAttributesEncoded,
                            &Series::seriesDescription),
        seriesAttributesOwn(DCM_SeriesDate, SeriesDate, "SERIES_DATE", seriesAttributesLocal, &Series::seriesDate)
            .ofKind(AttributeValueKind::Date)
            .comparedIn("SERIES_DATE_CANONICAL"),
        seriesAttributesOwn(DCM_SeriesTime, SeriesTime, "SERIES_TIME", seriesAttributesLocal, &Series::seriesTime)
            .ofKind(AttributeValueKind::Time)
            .comparedIn("SERIES_TIME_CANONICAL"),
        seriesAttributesOwn(DCM_SeriesNumber, SeriesNumber, "SERIES_NUMBER", seriesAttributesLocal,
                            &Series::seriesNumber)
            .asNumberText(true),
        seriesAttributesOwn(DCM_PerformedProcedureStepStartDate, PpsStartDate, "PERFORMED_PROCEDURE_STEP_START_DATE",
                            seriesAttributesLocal, &Series::ppsStartDate)
            .ofKind(AttributeValueKind::Date),
        seriesAttributesOwn(DCM_PerformedProcedureStepStartTime, PpsStartTime, "PERFORMED_PROCEDURE_STEP_START_TIME",
                            seriesAttributesLocal, &Series::ppsStartTime)
            .ofKind(AttributeValueKind::Time),
        seriesAttributesOwn(DCM_ScheduledProcedureStepID, ScheduledProcedureStepId, "SCHEDULED_PROCEDURE_STEP_ID",
                            seriesAttributesLocal, &Series::scheduledProcedureStepId)
            .insideSequence(requestAttributes),
        seriesAttributesOwn(DCM_RequestedProcedureID, RequestedProcedureId, "REQUESTED_PROCEDURE_ID",
                            seriesAttributesLocal, &Series::requestedProcedureId)
            .insideSequence(requestAttributes)
            .builtCutTo(maxRequestedProcedureIdLength),
        seriesAttributesOwn(DCM_BodyPartExamined, BodyPartExamined, "BODY_PART", seriesAttributesLocal,
                            &Series::bodyPartExamined),
        relatedInstances,
        studyUid,
    };
}

}  // namespace

const std::vector<SeriesAttributesRow>& SeriesAttributes::rows()
{
    // Later calls return the same vector, so callers may keep the reference or pointers to its
    // rows.
    static const std::vector<SeriesAttributesRow> table = seriesAttributesMakeRows();
    return table;
}
