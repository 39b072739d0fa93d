/*
 * Defines the OMI order and the message around it, which reads the segments into the order member
 * and converts them to patient, procedure and step data.
 */
#pragma once

#include "hl7/segments/v251/IPC.h"
#include "hl7/messages/GroupedOrderMessage.h"

namespace hl7::v251 {

// The order of an OMI message.
struct OmiOrderGroup {
    std::shared_ptr<hl7::ORC> orc;
    std::vector<SegmentGroup> timings;
    std::shared_ptr<hl7::OBR> obr;
    SegmentList notes;
    SegmentList contacts;
    SegmentList diagnoses;
    std::vector<SegmentGroup> observations;
    // Stands last in the order: once it is set, parseOrder takes no more detail segments.
    std::shared_ptr<IPC> ipc;

    // ORC, OBR and IPC count only together, while one timing or observation is enough alone.
    // segments() writes just the header and patient part when this is false.
    bool isOpen() const { return (orc && obr && ipc) || !timings.empty() || !observations.empty(); }
};

// The imaging order OMI^O23; its DICOM identifiers come from the IPC.
class MessageOMI : public GroupedOrderMessage {
public:
    MessageOMI() : GroupedOrderMessage(MessageType::OMI_O23, Version::V2_5_1) { }

    SegmentList segments() const override;
    PatientInfo patientInfo() const override;
    ProcedureInfo procedureInfo() const override;
    StepInfo stepInfo() const override;
    // IPC-2 and IPC-4 as numbers.
    quint64 obrFillerOrderId() const override;
    quint64 obrFillerField1Id() const override;
    std::shared_ptr<hl7::ORC> orderOrc() const override { return order.orc; }

    OmiOrderGroup order;

protected:
    bool orderOpen() const override { return order.isOpen(); }
    bool parseOrder(SegmentWalk& walk) override;
    bool takesPatientDemographics() const override { return true; }
};

}
