#include "dimse/handlers/MppsExchange.h"

#include "core/Guarded.h"
#include "core/logging/LogStream.h"
#include "dicom/datasets/DicomStringCodec.h"
#include "dimse/DimseStatus.h"
#include "dimse/FailureResponse.h"

#include "dcmtk/dcmdata/dcdeftag.h"

OFCondition MppsExchange::receive(const Dicom::AssociationContext& context, T_DIMSE_Message& request,
                                  T_ASC_PresentationContextID presentationContextId, Dicom::ReceivedDataSet& dataset,
                                  const char* failureText, const QString& moduleTag)
{
    // A command without a data set would leave the read waiting for one that never comes.
    if (FailureResponse::announcedDataSet(request) == DIMSE_DATASET_NULL) {
        dataset.makeEmpty();
        return EC_Normal;
    }
    T_ASC_PresentationContextID dataContextId = presentationContextId;
    const OFCondition condition = dataset.receive(DIMSE_BLOCKING, 0, &dataContextId);
    if (dataset.outOfResources())
        return FailureResponse::respond(context.association, request, presentationContextId,
                                        DimseStatus::ResourceLimitation);
    if (condition.bad())
        LogStream(LogLevel::Error, context.connectionNumber, moduleTag) << failureText;
    return condition;
}

OFCondition MppsExchange::send(const Dicom::AssociationContext& context,
                               T_ASC_PresentationContextID presentationContextId, T_DIMSE_Message& response,
                               const char* failureText, const QString& moduleTag, DcmDataset* dataset,
                               DcmDataset* statusDetail)
{
    const OFCondition condition = DIMSE_sendMessageUsingMemoryData(context.association, presentationContextId,
                                                                   &response, statusDetail, dataset, nullptr, nullptr);
    if (condition.bad())
        LogStream(LogLevel::Error, context.connectionNumber, moduleTag) << failureText;
    return condition;
}

QString MppsExchange::text(DcmDataset& dataset, const DcmTagKey& tag)
{
    OFString value;
    if (dataset.findAndGetOFString(tag, value, 0, OFTrue).bad())
        return QString();
    OFString characterSet;
    dataset.findAndGetOFStringArray(DCM_SpecificCharacterSet, characterSet);
    return decodeDicomString(value.c_str(), QString::fromLatin1(characterSet.c_str()), nullptr);
}

Uint16 MppsExchange::guardedStatus(const Dicom::AssociationContext& context, const char* command,
                                   const std::function<Uint16()>& work, const QString& moduleTag)
{
    return runGuarded(work, [&](const Escaped& escaped) {
        LogStream(LogLevel::Error, context.connectionNumber, moduleTag) << command << ": Exception: " << escaped.what();
        return Uint16(DimseStatus::ProcessingFailure);
    });
}
