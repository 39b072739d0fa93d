#include "dimse/handlers/UpsNGetHandler.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/UWLDAO.h"
#include "dicom/datasets/DatasetToAttributeMap.h"
#include "dicom/datasets/UpsWorkitemDataset.h"
#include "dimse/CommandInstanceUid.h"
#include "dimse/DimseStatus.h"
#include "dimse/UpsRequestTexts.h"
#include "dimse/ReceivedDataSet.h"
#include "dimse/handlers/MppsExchange.h"
#include "dimse/handlers/NServiceResponse.h"
#include "dimse/handlers/UpsSopClasses.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <climits>

namespace {

// The workitem's data set narrowed to the attributes the request lists, or null when there is none
// to answer with. The request's data set, and its place, go once its keys are read: the workitem is
// read and its answer formed without a place.
std::unique_ptr<DcmDataset> workitemDataset(const Dicom::AssociationContext& context, const T_DIMSE_N_GetRQ& get,
                                            Dicom::ReceivedDataSet& request, const QString& instanceUid)
{
    LogStream error(LogLevel::Error, context.connectionNumber, LogModuleTag::UwlService);
    if (instanceUid.isEmpty()) {
        error << "N-Get: cannot receive SOP Instance UID";
        return nullptr;
    }
    AttributeMap filter = upsDatasetToMap(request.get());
    request.release();
    filter.insert(AttributeKey::UpsInstanceUid, instanceUid);
    SqlConnection connection;
    const DbResult<UWLDAO::Found> found = UWLDAO::search(connection, filter, true, ProcedureSearch::Page());
    if (!found || found->records.isEmpty()) {
        error << "N-Get: can't find UPS with Instance UID: " << instanceUid
              << (found ? QString() : QStringLiteral(": ") + found.error().text());
        return nullptr;
    }
    return upsWorkitemToListedDataset(found->records.first(), get.AttributeIdentifierList, get.ListCount);
}

}  // namespace

OFCondition UpsNGetHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                       T_ASC_PresentationContextID presentationContextId) const
{
    const T_DIMSE_N_GetRQ& request = message->msg.NGetRQ;
    T_DIMSE_Message response{};
    response.CommandField = DIMSE_N_GET_RSP;
    T_DIMSE_N_GetRSP& got = response.msg.NGetRSP;
    fillNServiceResponse(got, request.MessageID, request.RequestedSOPClassUID, request.RequestedSOPInstanceUID);
    got.opts = O_NGET_AFFECTEDSOPCLASSUID | O_NGET_AFFECTEDSOPINSTANCEUID;
    // N-GET requests carry their attribute list in the command; a data set, if any, narrows the search.
    Dicom::ReceivedDataSet dataset(context.association);
    const OFCondition received = MppsExchange::receive(context, *message, presentationContextId, dataset,
                                                       "N-Get: cannot receive dataset", LogModuleTag::UwlService);
    if (received.bad() || dataset.outOfResources())
        return received;

    std::unique_ptr<DcmDataset> answer;
    std::unique_ptr<DcmDataset> detail;
    QString refusal;
    if (!UpsSopClasses::serves(context, "N-Get", DIMSE_N_GET_RQ, request.RequestedSOPClassUID)) {
        got.DimseStatus = DimseStatus::UnrecognizedOperation;
    } else if (refusal = CommandInstanceUid::refusal(context, "N-Get", LogModuleTag::UwlService); !refusal.isEmpty()) {
        got.DimseStatus = DimseStatus::InvalidObjectInstance;
        detail = UpsRequestTexts::statusDetail(refusal);
    } else {
        got.DimseStatus = MppsExchange::guardedStatus(
            context, "N-Get",
            [&] {
                answer
                    = workitemDataset(context, request, dataset, QString::fromLatin1(request.RequestedSOPInstanceUID));
                return answer ? DimseStatus::Success : DimseStatus::UpsDoesNotExist;
            },
            LogModuleTag::UwlService);
    }
    // The answer goes out at its peer's pace: the request's data set, and its place, go first (if
    // the workitem's search did not let them go already).
    dataset.release();
    if (answer && got.DimseStatus == DimseStatus::Success)
        got.DataSetType = DIMSE_DATASET_PRESENT;
    return MppsExchange::send(context, presentationContextId, response, "N-Get: cannot send error response",
                              LogModuleTag::UwlService,
                              got.DataSetType == DIMSE_DATASET_PRESENT ? answer.get() : nullptr, detail.get());
}
