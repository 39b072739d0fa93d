#pragma once

#include "settings/ServicesSettings.h"

// The timing and limits of the HL7 host workers; tests shorten the intervals.
struct Hl7WorkerOptions {
    static constexpr int defaultReceiveLimit = 4 * 1024 * 1024;

    int sendIntervalMs = 5000;
    int reconnectIntervalMs = 10000;
    // The bytes of one unfinished received frame a connection holds before it gives up on the peer.
    int receiveLimit = defaultReceiveLimit;
    // A connection the host opened is closed after this long without a byte either way.
    int idleTimeoutMs = ServicesSettings::defaultHl7ConnectionIdleTimeout * 1000;
    // A connection the host opened is closed when a frame does not end this long after its first
    // byte, so that half frames cannot hold the host's connections.
    int frameTimeoutMs = ServicesSettings::defaultHl7FrameTimeout * 1000;
    // Connections a listening host may hold at once; a new one at the cap takes the place of the
    // connection idle the longest.
    int maxConnections = ServicesSettings::defaultHl7MaxConnectionsPerHost;
    // A status message is written again when its acknowledgement has not come this long after it
    // was written, and given up after this many attempts the receiver read, or after this many
    // writes on connections that closed with no sign the receiver read them (a receiver that
    // resets its connections, say). Probes, scans and relays' connections for clients that closed
    // end before an accepted connection is first written to.
    int ackTimeoutMs = 30000;
    int statusAttempts = 5;
    int unreadWrites = 100;
    // A status message written again goes on a new connection once the peer's first frame came on
    // it or it has been open this long: a receiver that opens a new one may answer the earlier
    // attempt first thing on it.
    int lateAnswerMs = 2000;
    // Seconds an incoming message's time may lie ahead of the server's clock.
    int clockSkewSeconds = ServicesSettings::defaultHl7MaxClockSkew;
};
