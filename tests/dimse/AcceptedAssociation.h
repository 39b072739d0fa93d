#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

// The end of an association a test peer accepted: released when the other side asks for it
// within the time-out, aborted otherwise, then freed.
void endAcceptedAssociation(T_ASC_Association*& association, int timeoutSeconds);

// A test peer's acceptor network, made while no server of the process hands a connection to DCMTK
// (which would keep it from listening).
OFCondition initializeAcceptorNetwork(int port, int timeoutSeconds, T_ASC_Network** network);
// The next association request on a test peer's own network: waits up to timeoutSeconds for a
// connection, then lets DCMTK accept it and read its request while no server of the process hands
// one over (DCMTK takes a handed-over connection from a process-wide setting that any receive reads).
OFCondition receiveAcceptedAssociation(T_ASC_Network* network, T_ASC_Association** association, int timeoutSeconds);
