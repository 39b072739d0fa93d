/*
 * Wraps the callbacks of a C-FIND search so that they fill their responses alike and no exception
 * escapes into DCMTK. answer() prepares the response and runs the function given; answerMatch()
 * turns a response number into a match or a final status. No state is kept here: the search comes
 * in as functions, and its refusal stays with the caller between calls.
 */
#include "dimse/handlers/FindCallbackGuard.h"

#include "core/logging/LogStream.h"
#include "core/logging/Logger.h"
#include "dimse/DimseStatus.h"

#include <exception>
#include <memory>

void FindCallbackGuard::answer(const T_DIMSE_C_FindRQ& request, T_DIMSE_C_FindRSP& response, DcmDataset*& identifier,
                               DcmDataset*& statusDetail, const QString& logTag, const char* failureText,
                               const Answer& answer)
{
    response.MessageIDBeingRespondedTo = request.MessageID;
    OFStandard::strlcpy(response.AffectedSOPClassUID, request.AffectedSOPClassUID,
                        sizeof(response.AffectedSOPClassUID));
    response.opts = O_FIND_AFFECTEDSOPCLASSUID;
    identifier = nullptr;
    // Owns the detail passed in, so that it is deleted on every way out, a throwing answer
    // included.
    const std::unique_ptr<DcmDataset> unusedDetail(statusDetail);
    statusDetail = nullptr;
    try {
        answer(response, identifier);
        return;
    } catch (const std::exception& error) {
        logError(logTag) << failureText << ": " << error.what();
    } catch (...) {
        logError(logTag) << failureText;
    }
    // The answer may have set an identifier before it threw: it is freed here.
    const std::unique_ptr<DcmDataset> unsent(identifier);
    identifier = nullptr;
    response.DimseStatus = DimseStatus::UnableToProcess;
}

void FindCallbackGuard::answerMatch(OFBool cancelled, int responseCount, Uint16& refusal, const Matches& matches,
                                    T_DIMSE_C_FindRSP& response, DcmDataset*& identifier)
{
    if (cancelled) {
        response.DimseStatus = DimseStatus::Cancel;
        return;
    }
    // Later responses read the refusal stored by this one search.
    if (responseCount == 1)
        refusal = matches.search();
    if (refusal != DimseStatus::Success) {
        response.DimseStatus = refusal;
        return;
    }
    const int index = responseCount - 1;
    // With 2 matches, responses 1 and 2 have index 0 and 1 and are pending; response 3 has index 2
    // and ends the search.
    if (index >= matches.count()) {
        response.DimseStatus = DimseStatus::Success;
        return;
    }
    response.DimseStatus = DimseStatus::Pending;
    // DIMSE_findProvider sends and deletes it.
    identifier = matches.identify(index);
}

void FindCallbackGuard::traceDump(int connectionNumber, const QString& logTag, const char* title,
                                  const std::function<void(OFString&)>& dump)
{
    if (Logger::minimumLevel() > LogLevel::Trace)
        return;
    OFString text;
    dump(text);
    LogStream(LogLevel::Trace, connectionNumber, logTag) << title << "\n" << QString::fromLocal8Bit(text.c_str());
}
