#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

namespace Dicom {

// The user side of C-FIND and C-MOVE, as DCMTK's DIMSE_findUser and DIMSE_moveUser (without a
// sub-operation provider) run it, but with each data set of an answer received whole and parsed in
// one piece (ReceivedDataSet), which DCMTK's own functions can't be asked for. An answer that
// found no place of large data sets fails the request, as a read would.
class QueryUser {
public:
    // Sends the request and its identifier, then hands each pending answer's identifier to the
    // callback (freed after it returns); `response` ends as the last answer.
    static OFCondition find(T_ASC_Association* association, T_ASC_PresentationContextID context,
                            T_DIMSE_C_FindRQ* request, DcmDataset* identifier, DIMSE_FindUserCallback callback,
                            void* callbackData, T_DIMSE_BlockingMode blocking, int timeout,
                            T_DIMSE_C_FindRSP* response);
    // Sends the request and its identifier, then reads the answers until the final one, which
    // `response` ends as; the identifiers answers carry (failed instances) are read and dropped.
    static OFCondition move(T_ASC_Association* association, T_ASC_PresentationContextID context,
                            T_DIMSE_C_MoveRQ* request, DcmDataset* identifier, T_DIMSE_BlockingMode blocking,
                            int timeout, T_DIMSE_C_MoveRSP* response);
};

}
