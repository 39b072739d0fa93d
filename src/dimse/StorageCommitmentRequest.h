#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QString>

#include <optional>
#include <vector>

// What a storage commitment N-ACTION asks: the transaction and the instances to commit.
struct StorageCommitmentRequest {
    struct Reference {
        QString sopClassUid;
        QString sopInstanceUid;
    };

    struct Reading;

    QString transactionUid;
    // One per distinct instance UID, in the order of first mention, with that mention's class.
    std::vector<Reference> references;

    // A data set without Transaction UID, without Referenced SOP Sequence, or with an item of that
    // sequence lacking either UID holds no request. An empty sequence is a request for nothing.
    static Reading read(DcmDataset& dataset);
};

// The request, or why the data set holds none.
struct StorageCommitmentRequest::Reading {
    std::optional<StorageCommitmentRequest> request;
    QString problem;
};
