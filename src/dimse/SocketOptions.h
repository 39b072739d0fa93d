#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmtrans.h"

// DCMTK writes each PDU header and its data in two sends. With Nagle's algorithm on, the second
// send waits for the peer's delayed ACK of the first (about 40 ms on Linux), so every DIMSE
// message would stall. Sets TCP_NODELAY on the socket; false when the option could not be set.
bool disableNagleAlgorithm(DcmNativeSocketType socket);

// Bounds every single read from the socket to this many seconds (0: reads wait as long as it
// takes); false when the option could not be set.
bool setReadTimeout(DcmNativeSocketType socket, int seconds);
// The bound setReadTimeout gave, in whole seconds rounded up; 0 for none (or when it cannot be read).
int readTimeoutSeconds(DcmNativeSocketType socket);
