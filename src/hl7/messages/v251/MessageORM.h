#pragma once

#include "hl7/messages/MessageORM.h"

namespace hl7::v251 {

// The 2.5.1 order: one contact (CTD) follows the detail's notes; FT1 belongs to the order.
class MessageORM : public hl7::MessageORM {
public:
    MessageORM() : hl7::MessageORM(Version::V2_5_1) { }

protected:
    SegmentType detailListType() const override { return SegmentType::CTD; }
    bool takesFinancialTransactions() const override { return true; }
};

}
