#include "dicom/records/WorklistJson.h"

#include "dicom/records/JsonMembers.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QJsonArray>

namespace {

// A text member of the JSON form and the field it stands for.
template <typename Record>
struct TextMember {
    const char* key;
    QString Record::*field;
};

using ProcedureText = TextMember<ScheduledProceduresWorklist>;
using StepText = TextMember<ScheduledProcedureStep>;

// The procedure's texts read and written alike (the accession number and admission id go through
// their setters).
const ProcedureText procedureTexts[] = {
    {"patientId", &ScheduledProceduresWorklist::patientId},
    {"patientName", &ScheduledProceduresWorklist::patientName},
    {"patientSex", &ScheduledProceduresWorklist::patientSex},
    {"patientDob", &ScheduledProceduresWorklist::patientDob},
    {"weight", &ScheduledProceduresWorklist::weight},
    {"height", &ScheduledProceduresWorklist::height},
    {"militaryRank", &ScheduledProceduresWorklist::militaryRank},
    {"medicalAlerts", &ScheduledProceduresWorklist::medicalAlerts},
    {"referringPhysician", &ScheduledProceduresWorklist::referringPhysician},
    {"requestingPhysician", &ScheduledProceduresWorklist::requestingPhysician},
    {"procDescription", &ScheduledProceduresWorklist::procDescription},
    {"rpcsCodeValue", &ScheduledProceduresWorklist::rpcsCodeValue},
    {"rpcsCodingSchemeVersion", &ScheduledProceduresWorklist::rpcsCodingSchemeVersion},
    {"rpcsCodingSchemeDesignator", &ScheduledProceduresWorklist::rpcsCodingSchemeDesignator},
    {"rpcsCodeMeaning", &ScheduledProceduresWorklist::rpcsCodeMeaning},
};

// The step's texts read and written alike; the status is only written.
const StepText stepTexts[] = {
    {"modality", &ScheduledProcedureStep::modality},
    {"stationAeTitle", &ScheduledProcedureStep::stationAeTitle},
    {"startDate", &ScheduledProcedureStep::startDate},
    {"startTime", &ScheduledProcedureStep::startTime},
    {"stepDescription", &ScheduledProcedureStep::stepDescription},
    {"physicianName", &ScheduledProcedureStep::physicianName},
    {"spcsCodeValue", &ScheduledProcedureStep::spcsCodeValue},
    {"spcsCodingSchemeVersion", &ScheduledProcedureStep::spcsCodingSchemeVersion},
    {"spcsCodingSchemeDesignator", &ScheduledProcedureStep::spcsCodingSchemeDesignator},
    {"spcsCodeMeaning", &ScheduledProcedureStep::spcsCodeMeaning},
};

const QString serverGeneratedUid = QStringLiteral(":SERVER");

template <typename Record, size_t count>
void writeTexts(const Record& record, const TextMember<Record> (&members)[count], QJsonObject& object)
{
    for (const TextMember<Record>& member : members)
        object.insert(QLatin1String(member.key), record.*member.field);
}

template <typename Record, size_t count>
void worklistJsonReadTexts(const QJsonObject& object, const TextMember<Record> (&members)[count], Record& record)
{
    for (const TextMember<Record>& member : members)
        record.*member.field = JsonMembers::text(object, QLatin1String(member.key));
}

QString newStudyUid()
{
    char uid[100];
    return QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
}

ScheduledProcedureStep stepFromJson(const QJsonObject& object)
{
    ScheduledProcedureStep step;
    worklistJsonReadTexts(object, stepTexts, step);
    return step;
}

}  // namespace

QJsonObject scheduledStepToJson(const ScheduledProcedureStep& step)
{
    QJsonObject object{{QStringLiteral("id"), step.id}, {QStringLiteral("status"), step.status}};
    writeTexts(step, stepTexts, object);
    return object;
}

QJsonObject worklistToJson(const ScheduledProceduresWorklist& procedure, bool withSteps)
{
    QJsonObject object{
        {QStringLiteral("pregnancyStatus"), procedure.pregnancyStatus},
        {QStringLiteral("studyUid"), procedure.studyUid},
        {QStringLiteral("accessionNumber"), procedure.accessionNumber()},
        {QStringLiteral("admissionId"), procedure.admissionId()},
        {QStringLiteral("stepStatus"), QJsonArray::fromStringList(procedure.stepStatus)},
    };
    writeTexts(procedure, procedureTexts, object);
    if (withSteps && !procedure.steps.isEmpty()) {
        QJsonArray steps;
        for (const ScheduledProcedureStep& step : procedure.steps)
            steps.append(scheduledStepToJson(step));
        object.insert(QStringLiteral("steps"), steps);
    }
    return object;
}

ScheduledProceduresWorklist worklistFromJson(const QJsonObject& object)
{
    ScheduledProceduresWorklist procedure;
    worklistJsonReadTexts(object, procedureTexts, procedure);
    procedure.studyUid = JsonMembers::text(object, QStringLiteral("studyUid"));
    if (procedure.studyUid == serverGeneratedUid)
        procedure.studyUid = newStudyUid();
    // The low 16 bits, as the field keeps them.
    procedure.pregnancyStatus = static_cast<qint16>(JsonMembers::integer(object, QStringLiteral("pregnancyStatus")));
    procedure.setAccessionNumber(JsonMembers::text(object, QStringLiteral("accessionNumber")));
    procedure.setAdmissionId(JsonMembers::text(object, QStringLiteral("admissionId")));
    for (const QJsonValue& step : object.value(QStringLiteral("step")).toArray())
        procedure.steps.append(stepFromJson(step.toObject()));
    return procedure;
}
