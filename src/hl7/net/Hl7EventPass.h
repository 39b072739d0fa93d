#pragma once

#include <vector>

class Hl7HostWorker;

// One pass over the pending HL7 events, in one transaction: each becomes the order-status message
// of the first host that reports it. Events that no host reports (a vanished order, an ORM order,
// a sender no host serves) and events kept back longer than the age limit are dropped, and a pass
// reads a bounded batch, so the table stays small and the pass cheap. A database failure
// abandons the pass; the next one starts over.
class Hl7EventPass {
public:
    static constexpr int batchSize = 500;
    static constexpr int maxAgeDays = 7;

    static void run(const std::vector<const Hl7HostWorker*>& workers);
};
