#include "dicom/StudyAttributes.h"

#include "dicom/DcmTagConversion.h"

#include "dcmtk/dcmdata/dcdeftag.h"

namespace {

using namespace AttributeKey;
using Row = StudyAttributes::Row;

constexpr ResponseEncoding encoded = ResponseEncoding::CharacterSet;
constexpr ResponseEncoding local = ResponseEncoding::Local;

Row own(const DcmTagKey& tag, int key, const char* column, ResponseEncoding encoding, RecordMember<Study> member)
{
    return Row::own(attributeTag(tag), key, column, encoding, member);
}

// A count the index makes as its decimal text, empty when not known (negative).
template <int Study::*count>
QVariant countText(const Study& study)
{
    return study.*count < 0 ? QString() : QString::number(study.*count);
}

// A count, answered only; `whenKnown`: only when it is known.
template <int Study::*count>
Row counted(const DcmTagKey& tag, bool whenKnown)
{
    Row row;
    row.tag = attributeTag(tag);
    row.encoding = local;
    row.member = RecordMember<Study>(&countText<count>);
    row.uses = whenKnown ? AttributeUse::AnswerWhenKnown : AttributeUse::Answer;
    return row;
}

std::vector<Row> makeRows()
{
    using namespace AttributeUse;
    // The patient's row id: stored only.
    Row patientRow;
    patientRow.valueKind = AttributeValueKind::Integer;
    patientRow.column = "PATIENT_ID";
    patientRow.member = &Study::patientRowId;
    patientRow.uses = Store;

    return {
        patientRow,
        own(DCM_PatientID, PatientId, "PID", encoded, &Study::patientId),
        own(DCM_PatientName, PatientName, "PATIENT_NAME", encoded, &Study::patientName),
        own(DCM_PatientSex, PatientSex, "PATIENT_SEX", encoded, &Study::patientSex),
        own(DCM_PatientBirthDate, PatientBirthDate, "PATIENT_DOB", local, &Study::patientBirthDate)
            .ofKind(AttributeValueKind::Date),
        own(DCM_StudyInstanceUID, StudyInstanceUid, "STUDY_UID", encoded, &Study::studyInstanceUid),
        own(DCM_AccessionNumber, AccessionNumber, "STUDY_ACCESSION_NUMBER", local,
            RecordMember<Study>([](const Study& s) -> QVariant { return s.accessionNumber(); },
                                [](Study& s, const QVariant& value) { s.setAccessionNumber(value.toString()); })),
        // Kept as received (the storage path is made from it); compared in canonical form.
        own(DCM_StudyDate, StudyDate, "STUDY_DATE", local, &Study::studyDate)
            .ofKind(AttributeValueKind::Date)
            .comparedIn("STUDY_DATE_CANONICAL"),
        // Stored with the fraction the modality sent; compared on hours, minutes and seconds.
        own(DCM_StudyTime, StudyTime, "STUDY_TIME", local, &Study::studyTime)
            .ofKind(AttributeValueKind::Time)
            .comparingFirst(6)
            .comparedIn("STUDY_TIME_CANONICAL"),
        own(DCM_StudyDescription, StudyDescription, "STUDY_DESCRIPTION", encoded, &Study::studyDescription),
        own(DCM_StudyID, StudyId, "STUDY_ID", local,
            RecordMember<Study>([](const Study& s) -> QVariant { return s.studyId(); },
                                [](Study& s, const QVariant& value) { s.setStudyId(value.toString()); })),
        own(DCM_ReferringPhysicianName, ReferringPhysicianName, "PHYSICIAN_NAME", encoded,
            &Study::referringPhysicianName),
        own(DCM_InstitutionName, InstitutionName, "INSTITUTION_NAME", encoded, &Study::institutionName),
        // The modalities of the study's series, aggregated by the searches: no column of its own
        // (SqlConditionBuilder matches it against the series), never built from one object.
        own(DCM_ModalitiesInStudy, ModalitiesInStudy, nullptr, local, &Study::modalitiesInStudy).without(Build | Store),
        counted<&Study::imagesCount>(DCM_NumberOfStudyRelatedInstances, false),
        counted<&Study::seriesCount>(DCM_NumberOfStudyRelatedSeries, false),
        counted<&Study::patientStudiesCount>(DCM_NumberOfPatientRelatedStudies, true),
        counted<&Study::patientSeriesCount>(DCM_NumberOfPatientRelatedSeries, true),
        counted<&Study::patientImagesCount>(DCM_NumberOfPatientRelatedInstances, true),
    };
}

}  // namespace

const std::vector<Row>& StudyAttributes::rows()
{
    static const std::vector<Row> table = makeRows();
    return table;
}
