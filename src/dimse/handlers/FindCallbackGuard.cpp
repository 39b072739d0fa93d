#include "dimse/handlers/FindCallbackGuard.h"

#include "core/logging/LogStream.h"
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
    const std::unique_ptr<DcmDataset> unsent(identifier);
    identifier = nullptr;
    response.DimseStatus = DimseStatus::UnableToProcess;
}
