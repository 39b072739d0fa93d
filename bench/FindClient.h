#pragma once

#include "dimse/OutgoingAssociation.h"

#include <QString>

// A C-FIND SCU on one association held open over many queries, so that a timed query is the
// server's answer alone (no process start, no association set-up).
class FindClient {
public:
    bool connect(quint16 port, const QString& callingAeTitle, const QString& calledAeTitle);
    // Sends one Study Root C-FIND; the number of pending responses, -1 when the search failed.
    int find(DcmDataset& identifier);

private:
    Dicom::OutgoingAssociation m_association;
};
