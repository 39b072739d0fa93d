#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcistrma.h"

#include <QIODevice>
#include <QSharedPointer>

// DCMTK byte producer over a Qt device opened for reading by the caller. It reads at the device's
// current position and keeps its own count of it, so nobody else may move the device meanwhile.
class DcmQIODeviceProducer : public DcmProducer {
public:
    explicit DcmQIODeviceProducer(const QSharedPointer<QIODevice>& device);

    OFBool good() const override;
    OFCondition status() const override;
    OFBool eos() override;
    offile_off_t avail() override;
    offile_off_t read(void* buffer, offile_off_t length) override;
    offile_off_t skip(offile_off_t length) override;
    void putback(offile_off_t count) override;

private:
    void seekTo(qint64 position);

    QSharedPointer<QIODevice> m_device;
    qint64 m_position;
    qint64 m_size;
    OFCondition m_status;
};
