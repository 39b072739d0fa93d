#include "dimse/handlers/MwlCFindHandler.h"

#include "core/logging/LogStream.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "dicom/datasets/DatasetToAttributeMap.h"
#include "dicom/datasets/MwlResponseDataset.h"
#include "dimse/QueryProvider.h"
#include "dimse/DimseStatus.h"
#include "dimse/handlers/FindCallbackGuard.h"
#include "dimse/handlers/FindRefusal.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <climits>
#include <functional>
#include <memory>

namespace {

// Searches the worklist for the identifier; the refusal status when it cannot be answered.
Uint16 mwlCFindSearch(MwlCFindHandler::FindContext& context, DcmDataset* identifier)
{
    OFString level;
    if (identifier->findAndGetOFString(DCM_QueryRetrieveLevel, level).good() && !level.empty()) {
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::MwlService)
            << " HandlerCFind: Cannot define search level";
        return DimseStatus::DataSetDoesNotMatchSopClass;
    }
    context.errorComment = FindRefusal::tooManyKeys(*identifier);
    if (!context.errorComment.isEmpty())
        return DimseStatus::IdentifierDoesNotMatchSopClass;
    const AttributeMap conditions = mwlDatasetToMap(identifier);
    context.errorComment = FindRefusal::unmatchableValue(*identifier, conditions);
    if (!context.errorComment.isEmpty())
        return DimseStatus::IdentifierDoesNotMatchSopClass;
    SqlConnection connection;
    DbResult<MWLDAO::Found> found = MWLDAO::search(connection, conditions, ProcedureSearch::Page());
    if (!found) {
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::MwlService)
            << " HandlerCFind: the worklist could not be searched: " << found.error().text();
        return DimseStatus::UnableToProcess;
    }
    context.results += found->records;
    return DimseStatus::Success;
}

void mwlCFindRespond(MwlCFindHandler::FindContext& context, OFBool cancelled, DcmDataset* identifier, int responseCount,
                     T_DIMSE_C_FindRSP& response, DcmDataset*& responseIdentifier)
{
    const FindCallbackGuard::Matches matches{
        [&] { return mwlCFindSearch(context, identifier); }, [&] { return int(context.results.size()); },
        [&](int index) -> DcmDataset* {
            const ScheduledProceduresWorklist& match = context.results[index];
            if (!match.steps.isEmpty()) {
                std::unique_ptr<DcmDataset> answer = mwlResponseDataset(match);
                addRequestedReturnKeys(*answer, *identifier);
                return answer.release();
            }
            LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::MwlService)
                << " HandlerCFind: scheduled procedure with id: " << match.id << " doesn't have steps";
            return nullptr;
        }};
    FindCallbackGuard::answerMatch(cancelled, responseCount, context.refusal, matches, response, responseIdentifier);
}

}  // namespace

OFCondition MwlCFindHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                        T_ASC_PresentationContextID presentationContextId) const
{
    FindContext findContext;
    findContext.connectionNumber = context.connectionNumber;
    const OFCondition condition
        = Dicom::QueryProvider::find(context.association, presentationContextId, &message->msg.CFindRQ, findCallback,
                                     &findContext, keepRequestedReturnKeys);
    if (condition.bad()) {
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::MwlService)
            << " C-FIND provider failed. Text: " << condition.text();
    }
    return condition;
}

void MwlCFindHandler::findCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_FindRQ* request,
                                   DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_FindRSP* response,
                                   DcmDataset** responseIdentifiers, DcmDataset** statusDetail)
{
    auto& context = *static_cast<FindContext*>(callbackData);
    if (responseCount == 1) {
        FindCallbackGuard::traceDump(context.connectionNumber, LogModuleTag::MwlService,
                                     " C-FIND SCP RQ: ", [&](OFString& text) {
                                         DIMSE_dumpMessage(text, *request, DIMSE_INCOMING, requestIdentifiers);
                                     });
    }
    FindCallbackGuard::answer(
        *request, *response, *responseIdentifiers, *statusDetail, LogModuleTag::MwlService,
        " HandlerCFind: search failed", [&](T_DIMSE_C_FindRSP& answered, DcmDataset*& identifier) {
            mwlCFindRespond(context, cancelled, requestIdentifiers, responseCount, answered, identifier);
        });
    if (response->DimseStatus == DimseStatus::IdentifierDoesNotMatchSopClass)
        *statusDetail = FindRefusal::detail(context.errorComment);
    FindCallbackGuard::traceDump(context.connectionNumber, LogModuleTag::MwlService,
                                 " C-FIND SCP RSP: ", [&](OFString& text) {
                                     DIMSE_dumpMessage(text, *response, DIMSE_OUTGOING, *responseIdentifiers);
                                 });
}
