#include "dimse/ArrivingBytesStream.h"

namespace Dicom {

// The base keeps the consumer's address only; it is not used before the member is built.
ArrivingBytesStream::ArrivingBytesStream(const QString& folder, const std::string& address)
    : DcmOutputStream(&m_bytes), m_bytes(folder, address)
{
}

ArrivingBytesStream::~ArrivingBytesStream()
{
    flush();
}

}
