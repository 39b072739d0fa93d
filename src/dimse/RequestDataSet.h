#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/dimse.h"

#include <memory>

// Reading the data set of an N-service request that must carry one.
namespace RequestDataSet {

struct Received {
    // Without a data set: what the handler returns.
    OFCondition condition;
    std::unique_ptr<DcmDataset> dataset;
};

// Reads the data set the request announces into memory. A request that announces none is answered
// with a processing failure (the condition of that answer comes back, without data set); a read
// that fails gives its condition. Both are logged under the prefix.
Received receive(const Dicom::AssociationContext& context, T_DIMSE_Message& message,
                 T_ASC_PresentationContextID presentationContextId, T_DIMSE_DataSetType announced,
                 const char* logPrefix);

}
