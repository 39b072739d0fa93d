#include "dimse/ArrivingBytesStream.h"

#include <utility>

namespace Dicom {

// The base keeps the consumer's address only; it is not used before the member is built.
ArrivingBytesStream::ArrivingBytesStream(const QString& folder, const std::string& address,
                                         std::function<bool()> abandoned, SharedRoom::GiveWay giveWay)
    : DcmOutputStream(&m_bytes), m_bytes(folder, address, std::move(abandoned), std::move(giveWay))
{
}

ArrivingBytesStream::~ArrivingBytesStream()
{
    flush();
}

}
