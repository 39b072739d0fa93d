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
                       DcmDataset*& statusDetail, const QString& logTag, const char* failureText, const Answer& answer);

    // Response n (from 1) of a search run once, at the first response, whose matches are answered
    // one pending response each: the peer's cancel, the search's refusal (kept in `refusal`),
    // match n-1 with the identifier `identify` builds (null: none), or success after the last.
    struct Matches {
        std::function<Uint16()> search;
        std::function<int()> count;
        std::function<DcmDataset*(int index)> identify;
    };
    static void answerMatch(OFBool cancelled, int responseCount, Uint16& refusal, const Matches& matches,
                            T_DIMSE_C_FindRSP& response, DcmDataset*& identifier);

    // A trace line of the title and a DIMSE dump; the dump is made only when trace lines are
    // written, since an answer may hold thousands of responses.
    static void traceDump(int connectionNumber, const QString& logTag, const char* title,
                          const std::function<void(OFString&)>& dump);
};
