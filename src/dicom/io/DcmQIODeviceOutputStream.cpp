#include "dicom/io/DcmQIODeviceOutputStream.h"

// The base keeps the consumer's address only; it is not used before the member is built.
DcmQIODeviceOutputStream::DcmQIODeviceOutputStream(const QSharedPointer<QIODevice>& device)
    : DcmOutputStream(&m_consumer), m_consumer(device)
{
}

// A compression filter may still hold bytes; they must reach the consumer while it exists.
DcmQIODeviceOutputStream::~DcmQIODeviceOutputStream()
{
    flush();
}
