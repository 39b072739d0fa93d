#pragma once

#include "dicom/io/DcmQIODeviceConsumer.h"

// DCMTK output stream over a Qt device opened for writing; after DcmDataset::write or
// DcmFileFormat::write the device holds the encoded object.
class DcmQIODeviceOutputStream : public DcmOutputStream {
public:
    explicit DcmQIODeviceOutputStream(const QSharedPointer<QIODevice>& device);
    ~DcmQIODeviceOutputStream() override;
    DcmQIODeviceOutputStream(const DcmQIODeviceOutputStream&) = delete;
    DcmQIODeviceOutputStream& operator=(const DcmQIODeviceOutputStream&) = delete;

private:
    DcmQIODeviceConsumer m_consumer;
};
