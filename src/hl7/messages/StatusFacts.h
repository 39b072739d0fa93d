#pragma once

#include "hl7/encoding/CodeTables.h"

#include <QString>

namespace hl7 {

// What an order-status message reports about an order: its ids, its study and the new status.
struct StatusFacts {
    QString studyUid;
    // The step's performed start goes into a timing segment of its own.
    bool withTiming = true;
    QString performedStart;
    quint64 stepId = 0;
    quint64 procedureId = 0;
    quint64 hl7OrderId = 0;
    OrderStatus status = OrderStatus::None;
};

}
