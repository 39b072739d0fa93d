#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

class EventSource;

// The MPPS N-SET SCP: a modality reports the state of a performed step it created. Each N-SET is
// merged into the attributes kept of the performed step (top-level attributes replaced, sequences
// whole). The worklist step takes the Performed Procedure Step Status as sent ("IN PROGRESS",
// "COMPLETED", "DISCONTINUED"); a status text the server does not know is refused and changes
// nothing, and so is any update of a step that is COMPLETED or DISCONTINUED, and a status that
// ends the step while the step as a whole lacks what that status requires. A step recorded before
// its attributes were kept keeps none, and an ending N-SET of it is refused only for what the N-SET
// itself empties. Without a status the stored one stays. A worklist-status event follows the
// commit on the event source given.
class MppsNSetHandler {
public:
    // `events` must outlive the handler.
    explicit MppsNSetHandler(EventSource& events) : m_events(&events) { }

    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;

private:
    EventSource* m_events;
};
