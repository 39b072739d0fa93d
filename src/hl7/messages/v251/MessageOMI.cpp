/*
 * Parses, writes and converts the OMI order, whose IPC closes it and supplies most of its DICOM
 * values. parseOrder fills the order member, deriving from what is already there which segment
 * types may still come. segments writes the order back in the same sequence. procedureInfo and
 * stepInfo start from the OBR and then set fields from the IPC, so they need an order that has
 * both.
 */
#include "hl7/messages/v251/MessageOMI.h"

namespace hl7::v251 {

// Succeeds when ORC and OBR were taken. The IPC is not required here; its absence only shows when
// procedureInfo or stepInfo is asked for.
bool MessageOMI::parseOrder(SegmentWalk& walk)
{
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        // Detail segments are accepted only between the OBR and the IPC, so nothing but a new ORC
        // or a type unknown to the switch can follow the IPC without failing.
        const bool open = order.obr && !order.ipc;
        // Each flag includes the one before it, so a later list closes all earlier ones. After a
        // DG1, noDiagnoses and noContacts are false: a CTD or NTE is refused, while another DG1 or
        // an OBX still fits.
        const bool noObservations = order.observations.empty();
        const bool noDiagnoses = order.diagnoses.empty() && noObservations;
        const bool noContacts = order.contacts.empty() && noDiagnoses;
        const bool beforeDetail = !order.obr && !order.ipc && order.notes.empty() && noContacts;
        bool accepted = true;
        switch (type) {
        case SegmentType::ORC:
            // A further ORC ends this order and stays on the walk; the order counts only if its
            // OBR was read.
            if (order.orc)
                return order.obr != nullptr;
            order.orc = walk.takeAs<hl7::ORC>();
            continue;
        case SegmentType::TQ1:
            accepted = beforeDetail;
            if (accepted)
                order.timings.push_back(readGroup(walk, SegmentType::TQ2));
            break;
        case SegmentType::OBR:
            accepted = beforeDetail;
            if (accepted)
                order.obr = walk.takeAs<hl7::OBR>();
            break;
        case SegmentType::NTE:
            accepted = open && noContacts;
            if (accepted)
                order.notes.push_back(walk.take());
            break;
        case SegmentType::CTD:
            accepted = open && noDiagnoses;
            if (accepted)
                order.contacts.push_back(walk.take());
            break;
        case SegmentType::DG1:
            accepted = open && noObservations;
            if (accepted)
                order.diagnoses.push_back(walk.take());
            break;
        case SegmentType::OBX:
            accepted = open;
            // The NTEs behind an OBX go with it, as the order's own notes are closed from here on.
            if (accepted)
                order.observations.push_back(readGroup(walk, SegmentType::NTE));
            break;
        case SegmentType::IPC:
            accepted = open;
            if (accepted)
                order.ipc = walk.takeAs<IPC>();
            break;
        default:
            return order.orc && order.obr;
        }
        if (!accepted)
            return false;
    }
    return order.orc && order.obr;
}

SegmentList MessageOMI::segments() const
{
    SegmentList list = headerAndPatientSegments();
    if (!order.isOpen())
        return list;
    list.push_back(order.orc);
    appendGroups(list, order.timings);
    list.push_back(order.obr);
    for (const SegmentList* part : {&order.notes, &order.contacts, &order.diagnoses})
        list.insert(list.end(), part->begin(), part->end());
    appendGroups(list, order.observations);
    // One timing or observation is enough to open the order, so the IPC can still be null.
    if (order.ipc)
        list.push_back(order.ipc);
    return list;
}

PatientInfo MessageOMI::patientInfo() const
{
    return convertPatient(patientParts(order.obr, order.observations));
}

ProcedureInfo MessageOMI::procedureInfo() const
{
    ProcedureInfo info = convertProcedure(order.obr, firstVisit());
    // The lines below dereference the IPC, so the conversion has to end here without one.
    if (!order.ipc)
        failConversion("Cannot convert message procedure info to DICOM");
    info.requestedProcedureId = order.ipc->requestedProcedureId.entityIdentifier;
    info.studyInstanceUid = checkedStudyUid(order.ipc->studyInstanceUid.entityIdentifier, "IPC", 3);
    info.accessionNumber = indexedText(order.ipc->accessionIdentifier.entityIdentifier, "IPC", 1);
    return info;
}

// The modality is IPC-5's identifier when there is one, its alternate text otherwise.
StepInfo MessageOMI::stepInfo() const
{
    // The start comes from the timings and the OBR; modality, protocol code, station and step id
    // are then taken from the IPC.
    StepInfo step = convertStep(timingStart(order.timings), order.obr);
    if (!order.ipc)
        failConversion("Cannot convert message step info to DICOM");
    const IPC& ipc = *order.ipc;
    step.modality = ipc.modality.identifier.isEmpty() ? ipc.modality.alternateText : ipc.modality.identifier;
    applyCode(ipc.protocolCode, step.description, step.codeMeaning, step.codeValue, step.codingSchemeDesignator);
    step.stationAeTitle = ipc.scheduledAeTitle;
    step.stepId = ipc.scheduledProcedureStepId.entityIdentifier;
    return step;
}

// Despite its name this reads the requested procedure id of the IPC, not the OBR, and gives 0
// without an IPC. ORI responses and OMI status messages write the procedure id to the same IPC
// field.
quint64 MessageOMI::obrFillerOrderId() const
{
    return order.ipc ? numberOf(order.ipc->requestedProcedureId.entityIdentifier) : 0;
}

quint64 MessageOMI::obrFillerField1Id() const
{
    return order.ipc ? numberOf(order.ipc->scheduledProcedureStepId.entityIdentifier) : 0;
}

}
