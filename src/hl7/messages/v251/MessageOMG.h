#pragma once

#include "hl7/segments/ZDS.h"
#include "hl7/messages/GroupedOrderMessage.h"

namespace hl7::v251 {

// The order of a prior result inside an OMG order.
struct OmgPriorOrderGroup {
    std::shared_ptr<hl7::ORC> orc;
    std::shared_ptr<hl7::OBR> obr;
    std::vector<SegmentGroup> timings;
    SegmentList notes;
    SegmentList contacts;
    std::vector<SegmentGroup> observations;

    bool isEmpty() const
    {
        return !(orc && obr) && timings.empty() && notes.empty() && contacts.empty() && observations.empty();
    }
};

// A prior result inside an OMG order: its patients (PID with PD1s), visits, allergies and order.
struct OmgPriorResultGroup {
    std::vector<SegmentGroup> patients;
    std::vector<SegmentGroup> visits;
    SegmentList allergies;
    OmgPriorOrderGroup order;
};

// The order of an OMG message. Its lists stand in the order the grammar takes them.
struct OmgOrderGroup {
    std::shared_ptr<hl7::ORC> orc;
    std::shared_ptr<ZDS> zds;
    std::vector<SegmentGroup> timings;
    std::shared_ptr<hl7::OBR> obr;
    SegmentList notes;
    SegmentList contacts;
    SegmentList diagnoses;
    std::vector<SegmentGroup> observations;
    std::vector<OmgPriorResultGroup> priorResults;
    SegmentList financialTransactions;
    SegmentList clinicalTrials;
    SegmentList billing;

    bool isOpen() const;
};

// The general clinical order OMG^O19.
class MessageOMG : public GroupedOrderMessage {
public:
    MessageOMG() : GroupedOrderMessage(MessageType::OMG_O19, Version::V2_5_1) { }

    SegmentList segments() const override;
    PatientInfo patientInfo() const override;
    ProcedureInfo procedureInfo() const override;
    StepInfo stepInfo() const override;
    quint64 obrFillerOrderId() const override;
    quint64 obrFillerField1Id() const override;
    std::shared_ptr<hl7::ORC> orderOrc() const override { return order.orc; }

    OmgOrderGroup order;

protected:
    bool orderOpen() const override { return order.isOpen(); }
    bool parseOrder(SegmentWalk& walk) override;
    bool takesPatientDemographics() const override { return false; }

private:
    // Whether every list of the order from the given rank on is empty.
    bool laterListsEmpty(int rank) const;
    bool parsePriorResult(SegmentWalk& walk);
    static bool parsePriorOrder(SegmentWalk& walk, OmgPriorOrderGroup& prior);
};

}
