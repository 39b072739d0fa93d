#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

class EventSource;

// The MPPS N-CREATE SCP: a modality announces that it started a scheduled step of the worklist.
// Only a performed step IN PROGRESS may be created; one without a SOP Instance UID (or with an
// empty one) gets a UID from the server, named in the response. The performed step is recorded
// against that step, the step becomes "IN_PROGRESS" (so it leaves
// the worklist answers) and takes the performed start date-time, all in one transaction; a
// worklist-status event follows the commit on the event source given.
class MppsNCreateHandler {
public:
    // `events` must outlive the handler.
    explicit MppsNCreateHandler(EventSource& events) : m_events(&events) { }

    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;

private:
    EventSource* m_events;
};
