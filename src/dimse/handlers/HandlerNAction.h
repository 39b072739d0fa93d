#pragma once

#include "dimse/AssociationContext.h"

#include "dicom/AETitle.h"

#include "dcmtk/dcmnet/dimse.h"

#include <QSharedPointer>
#include <QString>

#include <functional>

// The storage commitment provider (push model): an N-ACTION naming the instances of a transaction
// is checked and answered, then each named instance is looked up in the index and the outcome is
// reported in an N-EVENT-REPORT over a new association to the requester, a known peer, before the
// handler returns. A malformed request is answered with a failure status and gets no report.
class HandlerNAction {
public:
    // The known DICOM peer of a title; null when none.
    using FindPeer = std::function<QSharedPointer<AETitle>(const QString& aeTitle)>;

    explicit HandlerNAction(FindPeer findPeer);

    OFCondition operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;

private:
    FindPeer m_findPeer;
};
