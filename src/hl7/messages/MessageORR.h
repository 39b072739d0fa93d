#pragma once

#include "hl7/segments/OBR.h"
#include "hl7/segments/PID.h"
#include "hl7/segments/ZDS.h"
#include "hl7/messages/OrderResponseMessage.h"

namespace hl7 {

struct OrrOrderGroup {
    std::shared_ptr<ORC> orc;
    std::shared_ptr<ZDS> zds;
    std::shared_ptr<OBR> obr;
    SegmentList notes;
    std::shared_ptr<Segment> cti;
};

// A patient of an ORR; without PID when the group was opened by an ORC.
struct OrrPatientGroup {
    std::shared_ptr<PID> pid;
    SegmentList notes;
    std::vector<OrrOrderGroup> orders;
};

// The order response ORR^O02. The versions differ in the ERR segments they take.
class MessageORR : public OrderResponseMessage {
public:
    explicit MessageORR(Version version) : OrderResponseMessage(MessageType::ORR_O02, version) { }

    bool parse(const SegmentList& segments, ErrorRecord& error) override;
    SegmentList segments() const override;
    void setIds(quint64 hl7OrderId, quint64 procedureId, quint64 stepId) override;
    void setStudyUid(const QString& uid) override;
    // Takes an ERR of the message's own version only.
    virtual bool addError(const std::shared_ptr<Segment>& segment) = 0;

    std::vector<OrrPatientGroup> patients;

protected:
    std::shared_ptr<ORC> firstOrc() const override { return patients.at(0).orders.at(0).orc; }

private:
    // Takes one segment after the MSA; false when it does not fit.
    bool take(const std::shared_ptr<Segment>& segment, int& state);
};

}
