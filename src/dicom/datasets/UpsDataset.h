#pragma once

#include "dicom/records/UnifiedProceduresWorklist.h"
#include "dicom/records/UpsCancelReason.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QString>

#include <memory>

// The UPS attributes of a request's data set as both doors read them, DIMSE and UPS-RS alike, so
// that a workitem reads the same whichever way it came. Texts are read from a copy of the data set
// converted into UTF-8 ("ISO_IR 192") when it declares another Specific Character Set, and the
// attributes kept beside the rows are that copy's; the request itself is left as it came. The
// requested procedure's attributes are read where the UPS keeps them, in the first Referenced
// Request item, and from the top level where a peer put them there.
class UpsDataset {
public:
    explicit UpsDataset(DcmItem& dataset);

    // Whether the element is there, empty or not.
    bool has(const DcmTagKey& tag) const;
    // Empty when absent.
    QString text(const DcmTagKey& tag) const;

    // The first item's code of the sequence; empty texts when there is none.
    void readCode(const DcmTagKey& sequence, QString& value, QString& version, QString& designator,
                  QString& meaning) const;
    // The date ("yyyyMMdd") and time ("HHmmss") of a date-time element of the item; both left
    // as they are when it has no valid date.
    static void readDateTime(const UpsDataset& item, const DcmTagKey& tag, QString& date, QString& time);

    // The workitem a creation request describes, named by `instanceUid`: patient, requested
    // procedure and step, with the request's attributes to keep beside them (UpsStoredDataset).
    UnifiedProceduresWorklist newWorkitem(const QString& instanceUid) const;
    // The changes an update request carries for the workitem `instanceUid`, on behalf of
    // `transactionUid`: the patient's and the requested procedure's attributes that searches match
    // and the step's, with the request's attributes to merge into the kept ones.
    UnifiedProceduresWorklist modifications(const QString& instanceUid, const QString& transactionUid) const;
    // The reason a cancel request gives: Reason For Cancellation and the first item of the
    // Procedure Step Discontinuation Reason Code Sequence.
    UpsCancelReason cancelReason() const;

private:
    UpsDataset(std::shared_ptr<DcmItem> converted, DcmItem& request);
    UpsDataset(DcmItem& item, const QString& characterSet);
    // The first item of the sequence, read with this data set's character set; null when none.
    bool firstItem(const DcmTagKey& sequence, DcmItem*& item) const;
    // The text of the Referenced Request item, or of the top level when the item lacks it.
    QString requestText(const DcmTagKey& tag) const;
    void readStepAttributes(UnifiedProceduresWorklist& workitem) const;
    // What a creation and an update both read: the patient, the request and the step.
    void readPatientAndRequest(UnifiedProceduresWorklist& workitem) const;
    void readPerformedProcedure(UnifiedProcedureStep& step) const;

    // The request's texts in UTF-8, shared by the readers of its items; null when the request's
    // own texts are.
    std::shared_ptr<DcmItem> m_converted;
    DcmItem& m_item;
    QString m_characterSet;
};
