#pragma once

#include "dicom/UnifiedProceduresWorklist.h"
#include "dimse/AssociationContext.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QString>

#include <memory>

// The UPS attributes of a request's data set as the UPS handlers read them (top level only, texts
// decoded with the data set's Specific Character Set), and the workitem data set they answer with.
class UpsDataset {
public:
    explicit UpsDataset(DcmDataset& dataset);

    // Whether the element is there, empty or not.
    bool has(const DcmTagKey& tag) const;
    // Empty when absent.
    QString text(const DcmTagKey& tag) const;

    // The first item's code of the sequence; empty texts when there is none.
    void readCode(const DcmTagKey& sequence, QString& value, QString& version, QString& designator,
                  QString& meaning) const;
    // Scheduled Human Performers: false when the sequence has no item.
    bool readPerformer(QString& name, QString& organization) const;
    // The date ("yyyyMMdd") and time ("HHmmss") of a date-time element; both empty when it has
    // no valid date.
    void readDateTime(const DcmTagKey& tag, QString& date, QString& time) const;

    // The step's attributes that N-CREATE and N-SET carry alike.
    void readStepAttributes(UnifiedProceduresWorklist& workitem) const;

    // Whether the request names UPS Push, the one SOP class the UPS handlers serve; logs
    // "<command>: requested SOP Class UID is not supported: <uid>" when it does not.
    static bool servesSopClass(const Dicom::AssociationContext& context, const char* command, const char* sopClassUid);

    // The workitem as a DICOM peer expects it: its state in DICOM's spelling.
    static std::unique_ptr<DcmDataset> answer(const UnifiedProceduresWorklist& workitem);

private:
    DcmDataset& m_dataset;
    QString m_characterSet;
};
