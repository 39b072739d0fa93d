#include "dicom/io/DcmQIODeviceInputStreamFactory.h"

#include "dicom/io/DcmQIODeviceInputStream.h"

DcmQIODeviceInputStreamFactory::DcmQIODeviceInputStreamFactory(const QSharedPointer<QIODevice>& device, qint64 offset)
    : m_device(device), m_offset(offset)
{
}

DcmInputStream* DcmQIODeviceInputStreamFactory::create() const
{
    // A failed seek shows up as a short or failing read of the value.
    m_device->seek(m_offset);
    return new DcmQIODeviceInputStream(m_device);
}

DcmInputStreamFactory* DcmQIODeviceInputStreamFactory::clone() const
{
    return new DcmQIODeviceInputStreamFactory(m_device, m_offset);
}

DcmInputStreamFactoryType DcmQIODeviceInputStreamFactory::ident() const
{
    return DFT_DcmInputTempFileStreamFactory;
}
