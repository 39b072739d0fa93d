#pragma once

#include "core/logging/LogModuleTag.h"
#include "dimse/AssociationContext.h"
#include "dimse/ReceivedDataSet.h"

#include "dcmtk/dcmnet/dimse.h"

#include <QString>

#include <functional>
#include <memory>

// What the N-service handlers (MPPS and UPS) share: reading the request's data set, reading its
// texts in its own character set, and sending the response (with its data set, when given).
// Failures are logged under the handler's module tag.
class MppsExchange {
public:
    // Reads the data set that follows the request; an empty one when it announces none. One that
    // found no place of large data sets is answered (a resource limitation) and is left without a
    // data set: the handler is done then.
    static OFCondition receive(const Dicom::AssociationContext& context, T_DIMSE_Message& request,
                               T_ASC_PresentationContextID presentationContextId, Dicom::ReceivedDataSet& dataset,
                               const char* failureText, const QString& moduleTag = LogModuleTag::MwlService);
    // The status detail, when given, goes into the response command (Error Comment, Error ID,
    // Attribute Identifier List).
    static OFCondition send(const Dicom::AssociationContext& context, T_ASC_PresentationContextID presentationContextId,
                            T_DIMSE_Message& response, const char* failureText,
                            const QString& moduleTag = LogModuleTag::MwlService, DcmDataset* dataset = nullptr,
                            DcmDataset* statusDetail = nullptr);

    // The status `work` decides; anything it throws is logged as "<command>: Exception: ..." and
    // becomes a processing failure (its transaction is rolled back as its connection ends).
    static Uint16 guardedStatus(const Dicom::AssociationContext& context, const char* command,
                                const std::function<Uint16()>& work,
                                const QString& moduleTag = LogModuleTag::MwlService);

    // Whose attributes a performed step's kept data set holds, for the log lines of its failures.
    static constexpr const char* keptAs = "MPPS";

    // The first value of the element anywhere in the data set, sequences included, decoded with the
    // data set's Specific Character Set; empty when it is absent.
    static QString text(DcmDataset& dataset, const DcmTagKey& tag);
};
