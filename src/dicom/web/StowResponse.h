#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class DcmDataset;

// The answer to a DICOMweb store: a Referenced SOP Sequence item per stored instance, a Failed SOP
// Sequence item per refused one. Each sequence is there once it has an item.
class StowResponse {
public:
    StowResponse();
    ~StowResponse();
    StowResponse(const StowResponse&) = delete;
    StowResponse& operator=(const StowResponse&) = delete;

    void addStored(const QString& sopClassUid, const QString& sopInstanceUid, const QString& retrieveUrl);
    // The UIDs are left out when empty (a part that could not be read names none).
    void addFailed(const QString& sopClassUid, const QString& sopInstanceUid, quint16 failureReason);

    int storedCount() const { return m_stored; }
    int failedCount() const { return m_failed; }

    // One DICOM JSON object.
    QByteArray toJson() const;
    // A Native DICOM Model document.
    QByteArray toXml() const;

private:
    std::unique_ptr<DcmDataset> m_dataset;
    int m_stored = 0;
    int m_failed = 0;
};
