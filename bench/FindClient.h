#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QString>

// A C-FIND SCU on one association held open over many queries, so that a timed query is the
// server's answer alone (no process start, no association set-up).
class FindClient {
public:
    FindClient() = default;
    ~FindClient();
    FindClient(const FindClient&) = delete;
    FindClient& operator=(const FindClient&) = delete;

    bool connect(quint16 port, const QString& callingAeTitle, const QString& calledAeTitle);
    // Sends one Study Root C-FIND; the number of pending responses, -1 when the search failed.
    int find(DcmDataset& identifier);

private:
    T_ASC_Network* m_network = nullptr;
    T_ASC_Association* m_association = nullptr;
    DIC_US m_messageId = 0;
};
