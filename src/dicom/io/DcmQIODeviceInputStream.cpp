#include "dicom/io/DcmQIODeviceInputStream.h"

#include "dicom/io/DcmQIODeviceInputStreamFactory.h"

// The base keeps the producer's address only; it is not used before the member is built.
DcmQIODeviceInputStream::DcmQIODeviceInputStream(const QSharedPointer<QIODevice>& device)
    : DcmInputStream(&m_producer), m_producer(device), m_device(device)
{
}

DcmQIODeviceInputStream::~DcmQIODeviceInputStream() = default;

DcmInputStreamFactory* DcmQIODeviceInputStream::newFactory() const
{
    if (currentProducer() != &m_producer)
        return nullptr;
    return new DcmQIODeviceInputStreamFactory(m_device, m_producer.position());
}
