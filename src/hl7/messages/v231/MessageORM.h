#pragma once

#include "hl7/messages/MessageORM.h"

namespace hl7::v231 {

// The 2.3.1 order: diagnoses (DG1) follow the detail's notes; FT1 ends the order.
class MessageORM : public hl7::MessageORM {
public:
    MessageORM() : hl7::MessageORM(Version::V2_3_1) { }

protected:
    SegmentType detailListType() const override { return SegmentType::DG1; }
    bool takesFinancialTransactions() const override { return false; }
};

}
