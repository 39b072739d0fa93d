#pragma once

#include "dicom/records/AETitle.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace Dicom {
class ConnectionCancel;
}

// The N-EVENT-REPORT that answers one storage commitment request, with where it goes: the requester
// as a known peer, over an association of our own.
struct StorageCommitmentReport {
    // The storage commitment event types.
    static constexpr Uint16 allCommitted = 1;
    static constexpr Uint16 someFailed = 2;

    AETitle requester;
    // The instance the request named, of the storage commitment push model.
    std::string sopClassUid;
    std::string sopInstanceUid;
    QString transactionUid;
    Uint16 eventType = allCommitted;
    std::unique_ptr<DcmDataset> dataset = std::make_unique<DcmDataset>();
    // The requesting association, which the log lines of the report name.
    int connectionNumber = -1;

    // One attempt over a new association, which the cancel ends; why it failed, if it did.
    std::optional<QString> send(Dicom::ConnectionCancel& cancel) const;
};
