#pragma once

#include "hl7/messages/OrderMessage.h"
#include "hl7/messages/PatientGroup.h"
#include "hl7/messages/SegmentWalk.h"

namespace hl7 {

// The 2.5.1 orders OMG and OMI: software and note segments, any number of patients and one order
// group of the message's own shape.
class GroupedOrderMessage : public OrderMessage {
public:
    using OrderMessage::OrderMessage;

    bool parse(const SegmentList& segments, ErrorRecord& error) override;

    SegmentList software;
    SegmentList notes;
    std::vector<PatientGroup> patients;

protected:
    // Whether the order group has taken enough that patients and notes may no longer come.
    virtual bool orderOpen() const = 0;
    // Reads the order group from its ORC; false with the walk at the segment that broke it.
    virtual bool parseOrder(SegmentWalk& walk) = 0;
    // Whether the patient group takes PD1 segments.
    virtual bool takesPatientDemographics() const = 0;

    bool parsePatient(SegmentWalk& walk, PatientGroup& group) const;
    // The SFT, notes and patient segments in writing order.
    SegmentList headerAndPatientSegments() const;
    // The PID, first visit and the given order parts for the patient conversion.
    PatientParts patientParts(const std::shared_ptr<OBR>& obr, const std::vector<SegmentGroup>& observations) const;
    std::shared_ptr<PV1> firstVisit() const;
    // The first valid TQ1-7 of the timing groups.
    static QDateTime timingStart(const std::vector<SegmentGroup>& timings);
    // A group (head and directly following children of the child type).
    static SegmentGroup readGroup(SegmentWalk& walk, SegmentType childType);
    static void appendGroups(SegmentList& list, const std::vector<SegmentGroup>& groups);
};

}
