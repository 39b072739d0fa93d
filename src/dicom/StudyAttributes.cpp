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

std::vector<Row> makeRows()
{
    using namespace AttributeUse;
    // The patient's row id: stored only.
    Row patientRow;
    patientRow.valueKind = AttributeValueKind::Integer;
    patientRow.column = "PATIENT_ID";
    patientRow.member = &Study::patientRowId;
    patientRow.uses = Store;
    // Counted by the index, answered only.
    Row relatedInstances;
    relatedInstances.tag = attributeTag(DCM_NumberOfStudyRelatedInstances);
    relatedInstances.encoding = local;
    relatedInstances.member =
        RecordMember<Study>([](const Study& s) -> QVariant { return QString::number(s.imagesCount); });
    relatedInstances.uses = Answer;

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
        own(DCM_StudyDate, StudyDate, "STUDY_DATE", local, &Study::studyDate).ofKind(AttributeValueKind::Date),
        // Stored with the fraction the modality sent; compared on hours, minutes and seconds.
        own(DCM_StudyTime, StudyTime, "STUDY_TIME", local, &Study::studyTime)
            .ofKind(AttributeValueKind::Time)
            .comparingFirst(6),
        own(DCM_StudyDescription, StudyDescription, "STUDY_DESCRIPTION", encoded, &Study::studyDescription),
        own(DCM_StudyID, StudyId, "STUDY_ID", local,
            RecordMember<Study>([](const Study& s) -> QVariant { return s.studyId(); },
                                [](Study& s, const QVariant& value) { s.setStudyId(value.toString()); })),
        // Never matched: a request's referring physician does not narrow the studies.
        own(DCM_ReferringPhysicianName, ReferringPhysicianName, "PHYSICIAN_NAME", encoded,
            &Study::referringPhysicianName)
            .without(Match),
        own(DCM_InstitutionName, InstitutionName, "INSTITUTION_NAME", encoded, &Study::institutionName),
        // The modalities of the study's series, aggregated by the searches: no column of its own
        // (SqlConditionBuilder matches it against the series), never built from one object.
        own(DCM_ModalitiesInStudy, ModalitiesInStudy, nullptr, local, &Study::modalitiesInStudy).without(Build | Store),
        relatedInstances,
    };
}

}  // namespace

const std::vector<Row>& StudyAttributes::rows()
{
    static const std::vector<Row> table = makeRows();
    return table;
}
