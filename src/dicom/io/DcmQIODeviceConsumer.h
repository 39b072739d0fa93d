#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcostrma.h"

#include <QIODevice>
#include <QSharedPointer>

// DCMTK byte consumer over a Qt device opened for writing by the caller; writes go straight to the
// device. A failed write turns it bad for good, with the device's error text.
class DcmQIODeviceConsumer : public DcmConsumer {
public:
    explicit DcmQIODeviceConsumer(const QSharedPointer<QIODevice>& device);

    OFBool good() const override;
    OFCondition status() const override;
    OFBool isFlushed() const override;
    // Free physical memory plus free swap, so DCMTK hands over large blocks at once.
    offile_off_t avail() const override;
    offile_off_t write(const void* buffer, offile_off_t length) override;
    void flush() override;

private:
    QSharedPointer<QIODevice> m_device;
    OFCondition m_status;
};
