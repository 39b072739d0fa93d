/*
 * Builds the data set of an N-CREATE request from fixed texts and the fields of a Workitem.
 * nCreateAttributes() inserts the top-level texts first, then the performer item and, through
 * addWorkitemCode(), the code item. The caller owns the result and may change it before sending.
 */
#include "UpsCreateAttributes.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <utility>

void addWorkitemCode(DcmItem& dataset)
{
    // Item number -2 appends a new item, so a second call on the same data set adds a second code.
    DcmItem* code = nullptr;
    if (dataset.findOrCreateSequenceItem(DCM_ScheduledWorkitemCodeSequence, code, -2).good()) {
        code->putAndInsertString(DCM_CodeValue, "121726");
        code->putAndInsertString(DCM_CodingSchemeDesignator, "DCM");
        code->putAndInsertString(DCM_CodeMeaning, "RT Treatment");
    }
}

std::unique_ptr<DcmDataset> nCreateAttributes(const Workitem& workitem)
{
    auto dataset = std::make_unique<DcmDataset>();
    const std::pair<DcmTagKey, std::string> texts[] = {
        {DCM_SpecificCharacterSet, "ISO_IR 192"},
        {DCM_ScheduledProcedureStepPriority, "MEDIUM"},
        {DCM_InputReadinessState, "READY"},
        {DCM_ProcedureStepLabel, "CT chest"},
        {DCM_WorklistLabel, "CT"},
        {DCM_ScheduledProcedureStepStartDateTime, workitem.startDateTime},
        {DCM_RequestedProcedureID, "RP1"},
        {DCM_RequestedProcedureDescription, "Chest"},
        {DCM_PatientID, "P1"},
        {DCM_PatientName, workitem.patientName},
        {DCM_PatientBirthDate, "19700101"},
        {DCM_PatientSex, "F"},
        {DCM_AdmissionID, "ADM1"},
        {DCM_StudyInstanceUID, "1.2.826.0.1.9"},
        {DCM_AccessionNumber, "ACC1"},
        {DCM_ProcedureStepState, workitem.state},
    };
    // The order of the list doesn't matter: the data set keeps its elements sorted by tag.
    for (const auto& [tag, value] : texts)
        dataset->putAndInsertString(tag, value.c_str());
    // An empty string still inserts the element, with no value; only nullopt leaves it out.
    if (workitem.transactionUid)
        dataset->putAndInsertString(DCM_TransactionUID, workitem.transactionUid->c_str());
    DcmItem* performer = nullptr;
    if (dataset->findOrCreateSequenceItem(DCM_ScheduledHumanPerformersSequence, performer, -2).good()) {
        performer->putAndInsertString(DCM_HumanPerformerName, workitem.performer.c_str());
        performer->putAndInsertString(DCM_HumanPerformerOrganization, "RADIOLOGY");
    }
    addWorkitemCode(*dataset);
    return dataset;
}
