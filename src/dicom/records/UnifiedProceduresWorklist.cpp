#include "dicom/records/UnifiedProceduresWorklist.h"

namespace {

void takeOver(QString& stored, const QString& incoming)
{
    if (!incoming.isEmpty())
        stored = incoming;
}

}  // namespace

void UnifiedProceduresWorklist::setStep(const UnifiedProcedureStep& step)
{
    steps.clear();
    steps.append(step);
}

UnifiedProcedureStep& UnifiedProceduresWorklist::step()
{
    if (steps.isEmpty())
        steps.append(UnifiedProcedureStep());
    return steps.last();
}

const UnifiedProcedureStep& UnifiedProceduresWorklist::step() const
{
    static const UnifiedProcedureStep none;
    return steps.isEmpty() ? none : steps.last();
}

void UnifiedProceduresWorklist::mergeUpdate(const UnifiedProceduresWorklist& incoming)
{
    for (auto field : {&UnifiedProceduresWorklist::patientId, &UnifiedProceduresWorklist::patientName,
                       &UnifiedProceduresWorklist::patientSex, &UnifiedProceduresWorklist::patientDob,
                       &UnifiedProceduresWorklist::weight, &UnifiedProceduresWorklist::procDescription})
        takeOver(this->*field, incoming.*field);
    if (!incoming.accessionNumber().isEmpty())
        setAccessionNumber(incoming.accessionNumber());
    if (!incoming.admissionId().isEmpty())
        setAdmissionId(incoming.admissionId());
    takeOver(rpcsCodeValue, incoming.rpcsCodeValue);
    takeOver(rpcsCodingSchemeVersion, incoming.rpcsCodingSchemeVersion);
    takeOver(rpcsCodingSchemeDesignator, incoming.rpcsCodingSchemeDesignator);
    takeOver(rpcsCodeMeaning, incoming.rpcsCodeMeaning);
    const UnifiedProcedureStep& from = incoming.step();
    UnifiedProcedureStep& to = step();
    for (auto field :
         {&UnifiedProcedureStep::readinessState, &UnifiedProcedureStep::priority,
          &UnifiedProcedureStep::stepDescription, &UnifiedProcedureStep::performerName,
          &UnifiedProcedureStep::performerOrganization, &UnifiedProcedureStep::startDate,
          &UnifiedProcedureStep::startTime, &UnifiedProcedureStep::updateDate, &UnifiedProcedureStep::updateTime,
          &UnifiedProcedureStep::upcsCodeValue, &UnifiedProcedureStep::upcsCodingSchemeVersion,
          &UnifiedProcedureStep::upcsCodingSchemeDesignator, &UnifiedProcedureStep::upcsCodeMeaning,
          &UnifiedProcedureStep::worklistLabel, &UnifiedProcedureStep::requestedProcedureId,
          &UnifiedProcedureStep::performedStartDate, &UnifiedProcedureStep::performedStartTime,
          &UnifiedProcedureStep::finishDate, &UnifiedProcedureStep::finishTime})
        takeOver(to.*field, from.*field);
}
