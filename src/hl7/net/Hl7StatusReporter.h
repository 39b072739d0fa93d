#pragma once

#include "hl7/messages/StatusFacts.h"

#include <QSharedPointer>

class HL7Converter;
class SqlConnection;
struct Hl7EventRecord;
struct Hl7HostSettings;
struct Hl7OrderRecord;

// Turns one HL7 event into the order-status message of one host, queued in HL7_FOR_SEND for the
// host's worker to send. Reads only the host record and converter, so it runs on any thread.
class Hl7StatusReporter {
public:
    enum class Outcome {
        // Queued, or nothing to send for it: the event is done.
        Handled,
        // Not yet: deferred and not due, the host's out flag is off, or the queue failed.
        Later,
        // This host never reports the order: not its client, or no OMG or OMI order.
        Never
    };

    Hl7StatusReporter(const Hl7HostSettings& host, const HL7Converter* converter);

    Outcome report(const Hl7EventRecord& event, const Hl7OrderRecord& order, const hl7::StatusFacts& facts,
                   SqlConnection& connection) const;

private:
    const Hl7HostSettings& m_host;
    const HL7Converter* m_converter;
};
