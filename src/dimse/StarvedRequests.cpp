#include "dimse/StarvedRequests.h"

#include "dimse/RequestBuffers.h"

#include <optional>
#include <utility>

namespace Dicom {

void StarvedRequests::add(int socket, const std::string& address)
{
    m_starved.push_back(socket);
    if (const std::optional<AdmissionRoom::GaveWay> gone = RequestBuffers::process().makeRoom(address))
        m_log.gaveWay(*gone, address);
}

std::vector<int> StarvedRequests::due()
{
    const RequestBuffers& buffers = RequestBuffers::process();
    const std::uint64_t givenBack = buffers.givenBack();
    if (m_starved.empty() || givenBack == m_givenBackSeen || !buffers.roomLeft())
        return {};
    m_givenBackSeen = givenBack;
    return std::exchange(m_starved, {});
}

}
