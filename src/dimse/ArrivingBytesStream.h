#pragma once

#include "dimse/ArrivingBytes.h"

namespace Dicom {

// DCMTK output stream into ArrivingBytes, for DIMSE_receiveDataSetInFile: the data set's bytes as
// they come, read by nothing until it is whole.
class ArrivingBytesStream : public DcmOutputStream {
public:
    ArrivingBytesStream(const QString& folder, const std::string& address, std::function<bool()> abandoned,
                        SharedRoom::GiveWay giveWay = {});
    ~ArrivingBytesStream() override;
    ArrivingBytesStream(const ArrivingBytesStream&) = delete;
    ArrivingBytesStream& operator=(const ArrivingBytesStream&) = delete;

    ArrivingBytes& bytes() { return m_bytes; }

private:
    ArrivingBytes m_bytes;
};

}
