#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcistrma.h"

#include <QIODevice>
#include <QSharedPointer>

// Reopens a shared Qt device at a remembered offset, so DCMTK can load a long value on demand.
class DcmQIODeviceInputStreamFactory : public DcmInputStreamFactory {
public:
    DcmQIODeviceInputStreamFactory(const QSharedPointer<QIODevice>& device, qint64 offset);

    // A new stream whose producer starts at the offset; DCMTK owns it.
    DcmInputStream* create() const override;
    DcmInputStreamFactory* clone() const override;
    // Not a plain-file factory: DCMTK must not take it for one and ask for a file name.
    DcmInputStreamFactoryType ident() const override;

    // Where the value starts in the device.
    qint64 offset() const { return m_offset; }

private:
    QSharedPointer<QIODevice> m_device;
    qint64 m_offset;
};
