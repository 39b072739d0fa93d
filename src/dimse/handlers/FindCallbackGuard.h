#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QString>

#include <functional>

// What every DIMSE_findProvider callback of the server does around its answer: the response
// names the request's message and SOP class, carries no status detail and, until the answer is
// given, no identifier; and nothing the answer throws unwinds into DCMTK: it is logged once under
// the tag and becomes a failed search (0xC000) without identifier.
class FindCallbackGuard {
public:
    // Writes the response's status and identifier (owned by DCMTK once given).
    using Answer = std::function<void(T_DIMSE_C_FindRSP& response, DcmDataset*& identifier)>;

    static void answer(const T_DIMSE_C_FindRQ& request, T_DIMSE_C_FindRSP& response, DcmDataset*& identifier,
                       DcmDataset*& statusDetail, const QString& logTag, const char* failureText,
                       const Answer& answer);
};
