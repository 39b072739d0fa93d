/*
 * Turns the data set a request announces into an object the handler owns, or into the condition
 * the handler returns. Callers should test the pointer, not the condition: after a failure answer
 * the condition is that of the answer.
 */
#include "dimse/RequestDataSet.h"

#include "dimse/DimseStatus.h"
#include "dimse/FailureResponse.h"

#include "core/logging/LogStream.h"

namespace RequestDataSet {

Received receive(const Dicom::AssociationContext& context, T_DIMSE_Message& message,
                 T_ASC_PresentationContextID presentationContextId, T_DIMSE_DataSetType announced,
                 const char* logPrefix)
{
    Received received;
    if (announced == DIMSE_DATASET_NULL) {
        LogStream(LogLevel::Warn, context.connectionNumber, LogModuleTag::StoreService)
            << logPrefix << "the request has no data set";
        received.condition = FailureResponse::respond(context.association, message, presentationContextId,
                                                      DimseStatus::ProcessingFailure);
        return received;
    }
    auto dataset = std::make_unique<Dicom::ReceivedDataSet>(context.association);
    // A copy, so that whatever the read writes to it, a failure answer still goes out on the
    // request's own context.
    T_ASC_PresentationContextID dataContext = presentationContextId;
    received.condition = dataset->receive(DIMSE_BLOCKING, 0, &dataContext);
    // Tested before the general failure below, which returns without answering the peer.
    if (dataset->outOfResources()) {
        received.condition = FailureResponse::respond(context.association, message, presentationContextId,
                                                      DimseStatus::ResourceLimitation);
        return received;
    }
    if (received.condition.bad()) {
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::StoreService)
            << logPrefix << "cannot receive data set: " << received.condition.text();
        return received;
    }
    received.dataset = std::move(dataset);
    return received;
}

}
