#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <cstdint>

// Answers a request that this server will not carry out, so that the peer is not left waiting.
namespace FailureResponse {

// The kind of data set the request announces; none for a command of another kind.
T_DIMSE_DataSetType announcedDataSet(const T_DIMSE_Message& request);

// Whether the command is a request that has a response message (every request but C-CANCEL).
bool canBeAnswered(T_DIMSE_Command command);

// Reads and drops the data set the request announces, then sends the response of the request's
// type with the status and no data set. A command that cannot be answered sends nothing and
// gives DIMSE_BADCOMMANDTYPE.
OFCondition send(T_ASC_Association* association, T_DIMSE_Message& request,
                 T_ASC_PresentationContextID presentationContextId, std::uint16_t status);

// Sends the response of the request's type with the status and no data set, for a request whose
// data set was read already.
OFCondition respond(T_ASC_Association* association, T_DIMSE_Message& request,
                    T_ASC_PresentationContextID presentationContextId, std::uint16_t status);

}
