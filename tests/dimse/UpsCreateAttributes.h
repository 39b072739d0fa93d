#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <memory>
#include <optional>
#include <string>

// What a new UPS workitem names over DIMSE; the fields of the request data set that tests vary.
struct Workitem {
    std::string patientName = "DOE^JANE";
    std::string startDateTime = "20240315083000";
    std::string performer = "SMITH^ANN";
    std::string state = "SCHEDULED";
    std::optional<std::string> transactionUid = std::string();
};

// Scheduled Workitem Code 121726 (DCM, "RT Treatment").
void addWorkitemCode(DcmItem& dataset);

// The N-CREATE data set of the workitem: every attribute the service requires, a scheduled human
// performer and a scheduled workitem code.
std::unique_ptr<DcmDataset> nCreateAttributes(const Workitem& workitem = Workitem());
