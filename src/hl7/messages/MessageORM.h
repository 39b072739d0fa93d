#pragma once

#include "hl7/segments/ZDS.h"
#include "hl7/messages/OrderMessage.h"
#include "hl7/messages/SegmentWalk.h"

namespace hl7 {

// The general order ORM^O01: at most one patient and one order. The versions differ in the
// grammar of the order part.
class MessageORM : public OrderMessage {
public:
    explicit MessageORM(Version version) : OrderMessage(MessageType::ORM_O01, version) { }

    bool parse(const SegmentList& segments, ErrorRecord& error) override;
    SegmentList segments() const override;
    PatientInfo patientInfo() const override;
    ProcedureInfo procedureInfo() const override;
    StepInfo stepInfo() const override;
    quint64 obrFillerOrderId() const override;
    quint64 obrFillerField1Id() const override;
    std::shared_ptr<ORC> orderOrc() const override { return orc; }

    std::shared_ptr<PID> pid;
    std::shared_ptr<PV1> pv1;
    std::shared_ptr<ORC> orc;
    std::shared_ptr<ZDS> zds;
    std::shared_ptr<OBR> obr;
    std::vector<std::shared_ptr<OBX>> observations;
    // Every other accepted segment, in arrival order.
    SegmentList otherSegments;

protected:
    // The group readers stop at the first segment that is not theirs; false with the walk at the
    // segment that broke the group.
    virtual bool parseOrder(SegmentWalk& walk);
    virtual bool parseOrderDetail(SegmentWalk& walk);
    // The list of the order detail after its notes: DG1 in 2.3.1, CTD in 2.5.1.
    virtual SegmentType detailListType() const = 0;
    // Whether FT1 segments belong to the order (2.5.1).
    virtual bool takesFinancialTransactions() const = 0;

    bool parsePatient(SegmentWalk& walk);
    bool parseVisit(SegmentWalk& walk);
    bool parseInsurance(SegmentWalk& walk);
    bool parseObservations(SegmentWalk& walk);
};

}
