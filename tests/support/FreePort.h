#pragma once

#include <QtGlobal>

#include <netinet/in.h>

// A TCP port that is free on every IPv4 address right now, picked at random below the
// ephemeral range (so no outgoing connection takes it) and checked by binding it.
quint16 freeTcpPort();

// Waits until something listens on the port; false at the deadline.
bool waitUntilPortTaken(quint16 port, int timeoutMs = 10000);

// The IPv4 loopback address with that port, for the tests' own sockets.
sockaddr_in loopbackAddress(quint16 port);
