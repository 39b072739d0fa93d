/*
 * Answers a UPS worklist query: the call operator gives DCMTK's find loop a callback and a
 * FindContext on its own stack, which lives as long as the query. The callback goes through a
 * guard to respond, which offers three closures: run the search, count the matches, hand over one
 * match. The search leaves finished data sets in the context, and the responses take them out by
 * index. A refusal travels separately: its status is the search's return value, its text waits in
 * the context until the callback turns it into the status detail.
 */
#include "dimse/handlers/UpsCFindHandler.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/UWLDAO.h"
#include "dicom/datasets/DatasetToAttributeMap.h"
#include "dicom/datasets/UpsQueryMatch.h"
#include "dicom/datasets/UpsWorkitemDataset.h"
#include "dimse/QueryProvider.h"
#include "dimse/DimseStatus.h"
#include "dimse/handlers/FindCallbackGuard.h"
#include "dimse/handlers/FindRefusal.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <climits>
#include <memory>
#include <utility>

namespace {

LogStream errorLine(int connectionNumber)
{
    return LogStream(LogLevel::Error, connectionNumber, LogModuleTag::UwlService);
}

// The search keys of the identifier, its state in the stored spelling.
AttributeMap searchKeys(DcmDataset* identifier)
{
    AttributeMap keys = upsDatasetToMap(identifier);
    // The test keeps a state key from being added to an identifier that came without one, which
    // would narrow a search the peer left open.
    if (keys.contains(AttributeKey::ProcedureStepState)) {
        keys.insert(AttributeKey::ProcedureStepState,
                    UpsState::fromPeer(keys.value(AttributeKey::ProcedureStepState).toString()));
    }
    return keys;
}

// Returns the status of the whole query. Success also covers a search that matched nothing, so an
// empty worklist stays distinct from a failed one. The checks on the identifier come first, so a
// refused one opens no connection.
Uint16 upsCFindSearch(UpsCFindHandler::FindContext& context, DcmDataset* identifier)
{
    OFString level;
    // A level that is present but empty passes like an absent one; only a level with a value ends
    // the query.
    if (identifier->findAndGetOFString(DCM_QueryRetrieveLevel, level).good() && !level.empty()) {
        errorLine(context.connectionNumber) << " HandlerCFind: Cannot define search level";
        return DimseStatus::UnableToProcess;
    }
    // The text is both the test and the message: empty means the keys are accepted, otherwise it
    // is kept for findCallback, which sees only the status from here.
    context.errorComment = FindRefusal::tooManyKeys(*identifier);
    if (!context.errorComment.isEmpty())
        return DimseStatus::IdentifierDoesNotMatchSopClass;
    SqlConnection connection;
    const DbResult<UWLDAO::Found> found
        = UWLDAO::search(connection, searchKeys(identifier), true, ProcedureSearch::Page());
    if (!found) {
        errorLine(context.connectionNumber)
            << " HandlerCFind: the workitems could not be searched: " << found.error().text();
        return DimseStatus::UnableToProcess;
    }
    for (const UnifiedProceduresWorklist& workitem : found->records) {
        // The answer is formed before the match is decided, because the keys the rows do not hold
        // can only be compared with the full data set. With five rows found and two failing here,
        // three answers remain, at indexes 0 to 2.
        std::unique_ptr<DcmDataset> answer = upsWorkitemToPeerDataset(workitem);
        if (!UpsQueryMatch::matches(*identifier, *answer))
            continue;
        // Must follow the match: the asked keys without a value are added empty, and the
        // comparison should see only what the workitem itself holds.
        UpsQueryMatch::addAskedKeys(*identifier, *answer);
        context.matches.push_back(std::move(answer));
    }
    return DimseStatus::Success;
}

void respond(UpsCFindHandler::FindContext& context, OFBool cancelled, DcmDataset* identifier, int responseCount,
             T_DIMSE_C_FindRSP& response, DcmDataset*& responseIdentifier)
{
    // The closures borrow the context and the identifier by reference, so they are good for this
    // call only. release() gives the data set away and leaves a null in its slot; the size and the
    // other indexes stay as they were, but an index can be handed out just once. Matches not
    // handed out are freed with the context.
    const FindCallbackGuard::Matches matches{[&] { return upsCFindSearch(context, identifier); },
                                             [&] { return int(context.matches.size()); },
                                             [&](int index) { return context.matches[std::size_t(index)].release(); }};
    FindCallbackGuard::answerMatch(cancelled, responseCount, context.refusal, matches, response, responseIdentifier);
}

}  // namespace

OFCondition UpsCFindHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                        T_ASC_PresentationContextID presentationContextId) const
{
    FindContext findContext;
    findContext.connectionNumber = context.connectionNumber;
    const OFCondition condition = Dicom::QueryProvider::find(context.association, presentationContextId,
                                                             &message->msg.CFindRQ, findCallback, &findContext,
                                                             // Every match is formed with the first answer.
                                                             [](DcmDataset& identifier) { identifier.clear(); });
    // A refused search is told to the peer by the response status; this condition is the result of
    // the exchange itself, and the caller gets it as well.
    if (condition.bad())
        errorLine(context.connectionNumber) << " C-FIND provider failed. Text: " << condition.text();
    return condition;
}

void UpsCFindHandler::findCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_FindRQ* request,
                                   DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_FindRSP* response,
                                   DcmDataset** responseIdentifiers, DcmDataset** statusDetail)
{
    auto& context = *static_cast<FindContext*>(callbackData);
    // DCMTK counts responses from 1, so the request is dumped once, however many matches follow.
    if (responseCount == 1) {
        FindCallbackGuard::traceDump(context.connectionNumber, LogModuleTag::UwlService,
                                     " C-FIND SCP RQ: ", [&](OFString& text) {
                                         DIMSE_dumpMessage(text, *request, DIMSE_INCOMING, requestIdentifiers);
                                     });
    }
    FindCallbackGuard::answer(*request, *response, *responseIdentifiers, *statusDetail, LogModuleTag::UwlService,
                              " HandlerCFind: search failed",
                              [&](T_DIMSE_C_FindRSP& answered, DcmDataset*& identifier) {
                                  respond(context, cancelled, requestIdentifiers, responseCount, answered, identifier);
                              });
    // Comes after the guard because the status is known only then. Other statuses keep whatever
    // detail the guard left.
    if (response->DimseStatus == DimseStatus::IdentifierDoesNotMatchSopClass)
        *statusDetail = FindRefusal::detail(context.errorComment);
    // Dumped last, so the trace shows the status and identifier as they stand when the callback
    // returns.
    FindCallbackGuard::traceDump(context.connectionNumber, LogModuleTag::UwlService,
                                 " C-FIND SCP RSP: ", [&](OFString& text) {
                                     DIMSE_dumpMessage(text, *response, DIMSE_OUTGOING, *responseIdentifiers);
                                 });
}
