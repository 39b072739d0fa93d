#pragma once

#include "dicom/UnifiedProceduresWorklist.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class DcmFileFormat;

// The DICOM body of a UPS-RS request (a file with or without its meta information) and what the
// UPS-RS handlers take from it. Texts are decoded with the body's Specific Character Set.
class UpsRequestDataset {
public:
    // Nothing, with the reader's reason in `error`, when the bytes are not DICOM.
    static std::optional<UpsRequestDataset> read(const QByteArray& body, QString& error);

    UpsRequestDataset(UpsRequestDataset&&) noexcept;
    UpsRequestDataset& operator=(UpsRequestDataset&&) noexcept;
    ~UpsRequestDataset();

    // Top-level values; empty when absent.
    QString sopInstanceUid() const;
    QString transactionUid() const;
    QString procedureStepState() const;

    // The workitem the dataset describes, named by `instanceUid` and claimed by `transactionUid`
    // whatever the dataset says. Besides the keyed UPS attributes it keeps the admission ID, the
    // requested procedure code and the scheduled workitem code, as the DIMSE door does, and takes
    // the scheduled start from the top level when no performed procedure item gives it.
    UnifiedProceduresWorklist workitem(const QString& instanceUid, const QString& transactionUid) const;

private:
    explicit UpsRequestDataset(std::unique_ptr<DcmFileFormat> file);

    std::unique_ptr<DcmFileFormat> m_file;
};
