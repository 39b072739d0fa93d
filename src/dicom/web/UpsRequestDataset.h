#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class DcmFileFormat;

// The body of a UPS-RS request: DICOM JSON, or binary DICOM (a file with or without its meta
// information). Texts are decoded with the body's Specific Character Set.
class UpsRequestDataset {
public:
    // Nothing, with the reader's reason in `error`, when the bytes are not DICOM, or when their
    // structure is refused before they are parsed (see DicomFileStructure; `parsedLimit` bounds
    // what DCMTK would hold of them).
    static std::optional<UpsRequestDataset> read(const QByteArray& body, uint64_t parsedLimit, QString& error);
    // The same for a DICOM JSON body.
    static std::optional<UpsRequestDataset> readJson(const QByteArray& body, QString& error);

    UpsRequestDataset(UpsRequestDataset&&) noexcept;
    UpsRequestDataset& operator=(UpsRequestDataset&&) noexcept;
    ~UpsRequestDataset();

    // Top-level values; empty when absent.
    QString sopInstanceUid() const;
    QString transactionUid() const;
    QString procedureStepState() const;

    DcmDataset& dataset() const;

private:
    explicit UpsRequestDataset(std::unique_ptr<DcmFileFormat> file);

    std::unique_ptr<DcmFileFormat> m_file;
};
