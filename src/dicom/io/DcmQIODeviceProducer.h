#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcistrma.h"

#include <QIODevice>
#include <QSharedPointer>

// DCMTK byte producer over a Qt device opened for reading by the caller. It reads at the device's
// current position and keeps its own count of it, so nobody else may move the device meanwhile.
// The last bytes read are kept, so that DCMTK's short look-aheads (it reads a few bytes and puts
// them back) are read again from memory: seeking back would make a buffered file read its
// buffer again from the disk.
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

    // The position of the next byte to be read (the device may be ahead of it).
    qint64 position() const { return m_position; }

private:
    void seekTo(qint64 position);
    void remember(const char* bytes, qint64 count);

    QSharedPointer<QIODevice> m_device;
    qint64 m_position;
    qint64 m_size;
    // The last bytes read from the device, ending at the device's position, of which the last
    // m_putBack were put back and come next.
    QByteArray m_recent;
    qint64 m_putBack = 0;
    OFCondition m_status;
};
