#pragma once

#include "dicom/records/UnifiedProceduresWorklist.h"
#include "dicom/records/UpsCancelReason.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QString>

#include <memory>

// Whether the texts of a UPS request can be kept as sent, asked by both doors before a workitem
// is created or updated, and by UPS-RS before a cancel request's reason is kept: no text may hold a
// NUL character (the reader would keep it cut there, a column refuse it) and none may be longer
// than the column that keeps it in the database in use.
class UpsRequestTexts {
public:
    // Why the request's data set and the workitem read from it can't be kept, naming the attribute;
    // empty when they can.
    static QString refusal(DcmItem& dataset, const UnifiedProceduresWorklist& workitem);
    // The same for a cancel request and the reason read from it.
    static QString refusal(DcmItem& dataset, const UpsCancelReason& reason);

    // Why the Transaction UID of a state change can't stand for its owner: a NUL character inside
    // it, or more characters than a UID has (and its column keeps); empty when it can or is absent.
    static QString transactionUidRefusal(DcmItem& dataset);

    // "<keyword> holds a NUL character": the refusal of a value that would be kept, or name an
    // instance, cut at a NUL inside it.
    static QString nulRefusal(const DcmTagKey& tag);

    // The status detail of a DIMSE response refusing the texts: the refusal as its Error Comment.
    static std::unique_ptr<DcmDataset> statusDetail(const QString& refusal);
};
