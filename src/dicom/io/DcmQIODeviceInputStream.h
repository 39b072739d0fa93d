#pragma once

#include "dicom/io/DcmQIODeviceProducer.h"

// DCMTK input stream over a Qt device opened for reading. Long values that DCMTK leaves unread
// are loaded later through factories that share the device, so the device stays open as long as
// a dataset read from it has unloaded values.
class DcmQIODeviceInputStream : public DcmInputStream {
public:
    explicit DcmQIODeviceInputStream(const QSharedPointer<QIODevice>& device);
    ~DcmQIODeviceInputStream() override;
    DcmQIODeviceInputStream(const DcmQIODeviceInputStream&) = delete;
    DcmQIODeviceInputStream& operator=(const DcmQIODeviceInputStream&) = delete;

    // Null while a compression filter stands between DCMTK and the device.
    DcmInputStreamFactory* newFactory() const override;

private:
    DcmQIODeviceProducer m_producer;
    QSharedPointer<QIODevice> m_device;
};
