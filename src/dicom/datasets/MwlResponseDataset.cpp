#include "dicom/datasets/MwlResponseDataset.h"

#include "dicom/datasets/ResponseDatasetParts.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"

#include <initializer_list>

namespace {

using namespace ResponseDatasetParts;

void putStep(DcmItem& parent, const ScheduledProcedureStep& step)
{
    DcmItem* item = newItem(parent, DCM_ScheduledProcedureStepSequence);
    if (!item)
        return;
    const QString stepId = QString::number(step.id);
    putTexts(*item,
             {{DCM_ScheduledProcedureStepStartDate, step.startDate},
              {DCM_Modality, step.modality},
              {DCM_ScheduledProcedureStepStartTime, step.startTime},
              {DCM_ScheduledStationAETitle, step.stationAeTitle},
              {DCM_ScheduledPerformingPhysicianName, step.physicianName},
              {DCM_ScheduledProcedureStepDescription, step.stepDescription},
              {DCM_ScheduledProcedureStepID, stepId},
              {DCM_ScheduledProcedureStepStatus, step.status}});
    putCode(*item, DCM_ScheduledProtocolCodeSequence,
            {step.spcsCodeMeaning, step.spcsCodeValue, step.spcsCodingSchemeDesignator, step.spcsCodingSchemeVersion});
}

}  // namespace

std::unique_ptr<DcmDataset> mwlResponseDataset(const ScheduledProceduresWorklist& procedure)
{
    auto dataset = std::make_unique<DcmDataset>();
    const QString procedureId = QString::number(procedure.id);
    const QString none;
    putTexts(*dataset,
             {{DCM_SpecificCharacterSet, utf8},
              {DCM_RequestedProcedureID, procedureId},
              {DCM_AccessionNumber, procedure.accessionNumber()},
              {DCM_AdmissionID, procedure.admissionId()},
              {DCM_PatientBirthDate, procedure.patientDob},
              {DCM_PatientID, procedure.patientId},
              {DCM_PatientName, procedure.patientName},
              {DCM_PatientSex, procedure.patientSex},
              {DCM_PatientWeight, procedure.weight},
              {DCM_PatientSize, procedure.height}});
    dataset->putAndInsertUint16(DCM_PregnancyStatus, static_cast<Uint16>(procedure.pregnancyStatus));
    putTexts(*dataset,
             {{DCM_RequestedProcedureDescription, procedure.procDescription},
              {DCM_StudyInstanceUID, procedure.studyUid},
              {DCM_ReferringPhysicianName, procedure.referringPhysician},
              {DCM_RequestingPhysician, procedure.requestingPhysician},
              {DCM_Allergies, none}});
    if (!procedure.medicalAlerts.isEmpty())
        putTexts(*dataset, {{DCM_MedicalAlerts, procedure.medicalAlerts}});
    if (!procedure.militaryRank.isEmpty())
        putTexts(*dataset, {{DCM_MilitaryRank, procedure.militaryRank}});
    putCode(*dataset, DCM_RequestedProcedureCodeSequence,
            {procedure.rpcsCodeMeaning, procedure.rpcsCodeValue, procedure.rpcsCodingSchemeDesignator,
             procedure.rpcsCodingSchemeVersion});
    if (!procedure.steps.isEmpty())
        putStep(*dataset, procedure.steps.first());
    return dataset;
}

void addRequestedReturnKeys(DcmItem& answer, DcmItem& request)
{
    // Each key reached from the one before: getElement(i) counts from the first.
    for (DcmObject* next = request.nextInContainer(nullptr); next; next = request.nextInContainer(next)) {
        auto* key = static_cast<DcmElement*>(next);
        const DcmTag& tag = key->getTag();
        // Group lengths and the query level of a query/retrieve identifier are no return keys.
        if (tag.getElement() == 0x0000 || tag == DCM_QueryRetrieveLevel)
            continue;
        DcmElement* answered = nullptr;
        if (answer.findAndGetElement(tag, answered).bad() || answered == nullptr) {
            answer.insertEmptyElement(tag, OFFalse);
            continue;
        }
        if (key->ident() != EVR_SQ || answered->ident() != EVR_SQ)
            continue;
        auto& requestedItems = static_cast<DcmSequenceOfItems&>(*key);
        auto& answeredItems = static_cast<DcmSequenceOfItems&>(*answered);
        if (requestedItems.card() > 0 && answeredItems.card() > 0)
            addRequestedReturnKeys(*answeredItems.getItem(0), *requestedItems.getItem(0));
    }
}

void keepRequestedReturnKeys(DcmItem& request)
{
    // Walked in turn: getElement(i) walks the list from its start.
    for (DcmObject* next = request.nextInContainer(nullptr); next; next = request.nextInContainer(next)) {
        auto* key = static_cast<DcmElement*>(next);
        if (key->ident() != EVR_SQ) {
            key->clear();
            continue;
        }
        auto& items = static_cast<DcmSequenceOfItems&>(*key);
        while (items.card() > 1)
            delete items.remove(items.card() - 1);
        if (items.card() > 0)
            keepRequestedReturnKeys(*items.getItem(0));
    }
}
