#include "dicom/records/StudyAttributes.h"

#include "dicom/datasets/DcmTagConversion.h"

#include "dcmtk/dcmdata/dcdeftag.h"

namespace {

using namespace AttributeKey;
using StudyAttributesRow = StudyAttributes::Row;

constexpr ResponseEncoding studyAttributesEncoded = ResponseEncoding::CharacterSet;
constexpr ResponseEncoding studyAttributesLocal = ResponseEncoding::Local;

StudyAttributesRow studyAttributesOwn(const DcmTagKey& tag, int key, const char* column, ResponseEncoding encoding,
                                      RecordMember<Study> member)
{
    return StudyAttributesRow::own(attributeTag(tag), key, column, encoding, member);
}

// A count the index makes as its decimal text, empty when not known (negative).
template <int Study::*count>
QVariant countText(const Study& study)
{
    return study.*count < 0 ? QString() : QString::number(study.*count);
}

// A count, answered only; `whenKnown`: only when it is known.
template <int Study::*count>
StudyAttributesRow counted(const DcmTagKey& tag, bool whenKnown)
{
    StudyAttributesRow row;
    row.tag = attributeTag(tag);
    row.encoding = studyAttributesLocal;
    row.member = RecordMember<Study>(&countText<count>);
    row.uses = whenKnown ? AttributeUse::AnswerWhenKnown : AttributeUse::Answer;
    return row;
}

std::vector<StudyAttributesRow> studyAttributesMakeRows()
{
    using namespace AttributeUse;
    // The patient's row id: stored only.
    StudyAttributesRow patientRow;
    patientRow.valueKind = AttributeValueKind::Integer;
    patientRow.column = "PATIENT_ID";
    patientRow.member = &Study::patientRowId;
    patientRow.uses = Store;

    return {
        patientRow,
        studyAttributesOwn(DCM_PatientID, PatientId, "PID", studyAttributesEncoded, &Study::patientId),
        studyAttributesOwn(DCM_PatientName, PatientName, "PATIENT_NAME", studyAttributesEncoded, &Study::patientName),
        studyAttributesOwn(DCM_PatientSex, PatientSex, "PATIENT_SEX", studyAttributesEncoded, &Study::patientSex),
        studyAttributesOwn(DCM_PatientBirthDate, PatientBirthDate, "PATIENT_DOB", studyAttributesLocal,
                           &Study::patientBirthDate)
            .ofKind(AttributeValueKind::Date),
        studyAttributesOwn(DCM_StudyInstanceUID, StudyInstanceUid, "STUDY_UID", studyAttributesEncoded,
                           &Study::studyInstanceUid),
        studyAttributesOwn(
            DCM_AccessionNumber, AccessionNumber, "STUDY_ACCESSION_NUMBER", studyAttributesLocal,
            RecordMember<Study>([](const Study& s) -> QVariant { return s.accessionNumber(); },
                                [](Study& s, const QVariant& value) { s.setAccessionNumber(value.toString()); })),
        // Kept as received (the storage path is made from it); compared in canonical form.
        studyAttributesOwn(DCM_StudyDate, StudyDate, "STUDY_DATE", studyAttributesLocal, &Study::studyDate)
            .ofKind(AttributeValueKind::Date)
            .comparedIn("STUDY_DATE_CANONICAL"),
        // Stored with the fraction the modality sent; compared on hours, minutes and seconds.
        studyAttributesOwn(DCM_StudyTime, StudyTime, "STUDY_TIME", studyAttributesLocal, &Study::studyTime)
            .ofKind(AttributeValueKind::Time)
            .comparingFirst(6)
            .comparedIn("STUDY_TIME_CANONICAL"),
        studyAttributesOwn(DCM_StudyDescription, StudyDescription, "STUDY_DESCRIPTION", studyAttributesEncoded,
                           &Study::studyDescription),
        studyAttributesOwn(
            DCM_StudyID, StudyId, "STUDY_ID", studyAttributesLocal,
            RecordMember<Study>([](const Study& s) -> QVariant { return s.studyId(); },
                                [](Study& s, const QVariant& value) { s.setStudyId(value.toString()); })),
        studyAttributesOwn(DCM_ReferringPhysicianName, ReferringPhysicianName, "PHYSICIAN_NAME", studyAttributesEncoded,
                           &Study::referringPhysicianName),
        studyAttributesOwn(DCM_InstitutionName, InstitutionName, "INSTITUTION_NAME", studyAttributesEncoded,
                           &Study::institutionName),
        // The modalities of the study's series, aggregated by the searches: no column of its own
        // (SqlConditionBuilder matches it against the series), never built from one object.
        studyAttributesOwn(DCM_ModalitiesInStudy, ModalitiesInStudy, nullptr, studyAttributesLocal,
                           &Study::modalitiesInStudy)
            .without(Build | Store),
        counted<&Study::imagesCount>(DCM_NumberOfStudyRelatedInstances, false),
        counted<&Study::seriesCount>(DCM_NumberOfStudyRelatedSeries, false),
        counted<&Study::patientStudiesCount>(DCM_NumberOfPatientRelatedStudies, true),
        counted<&Study::patientSeriesCount>(DCM_NumberOfPatientRelatedSeries, true),
        counted<&Study::patientImagesCount>(DCM_NumberOfPatientRelatedInstances, true),
    };
}

}  // namespace

const std::vector<StudyAttributesRow>& StudyAttributes::rows()
{
    static const std::vector<StudyAttributesRow> table = studyAttributesMakeRows();
    return table;
}
