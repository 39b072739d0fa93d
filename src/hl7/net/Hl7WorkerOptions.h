#pragma once

#include "settings/ServicesSettings.h"

// The timing and limits of the HL7 host workers; tests shorten the intervals.
struct Hl7WorkerOptions {
    int sendIntervalMs = 5000;
    int reconnectIntervalMs = 10000;
    // The bytes of one unfinished received frame a connection holds before it gives up on the peer.
    int receiveLimit = ServicesSettings::defaultHl7ReceiveLimit;
};
