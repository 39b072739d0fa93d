#pragma once

#include "dimse/AssociationContext.h"

#include "dicom/records/AETitle.h"

#include "dcmtk/dcmnet/dimse.h"

#include <QSharedPointer>
#include <QString>

#include <functional>

class StorageCommitmentReportSender;

// The storage commitment provider (push model): an N-ACTION naming the instances of a transaction
// is checked and answered, then each named instance is looked up in the index and the outcome is
// reported in an N-EVENT-REPORT over a new association to the requester, a known peer. Every
// attempt runs on the threads of `reports`: the handler returns once the request is answered, so
// the requesting association never waits for the requester's receiver. An instance is committed
// only when the index holds it under the SOP class the request names. A malformed request, and one
// from a peer the server cannot report to, are answered with a failure status and get no report.
class HandlerNAction {
public:
    // The known DICOM peer of a title; null when none.
    using FindPeer = std::function<QSharedPointer<AETitle>(const QString& aeTitle)>;

    HandlerNAction(FindPeer findPeer, StorageCommitmentReportSender& reports);

    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;

private:
    FindPeer m_findPeer;
    StorageCommitmentReportSender& m_reports;
};
