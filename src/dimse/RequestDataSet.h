#pragma once

#include "dimse/AssociationContext.h"
#include "dimse/ReceivedDataSet.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/dimse.h"

#include <memory>

// Reading the data set of an N-service request that must carry one.
namespace RequestDataSet {

struct Received {
    // Without a data set: what the handler returns.
    OFCondition condition;
    // Parsed, holding its place while the handler needs it.
    std::unique_ptr<Dicom::ReceivedDataSet> dataset;
};

// Reads the data set the request announces into memory. A request that announces none is answered
// with a processing failure, one that found no place of large data sets with a resource limitation
// (the condition of that answer comes back, without data set); a read that fails gives its
// condition. All are logged under the prefix.
Received receive(const Dicom::AssociationContext& context, T_DIMSE_Message& message,
                 T_ASC_PresentationContextID presentationContextId, T_DIMSE_DataSetType announced,
                 const char* logPrefix);

}
