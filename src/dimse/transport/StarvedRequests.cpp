/*
 * Collects the sockets whose requests wait for buffer room, and lets them all go together once the
 * buffers' givenBack() value has changed and room is left.
 */
#include "dimse/transport/StarvedRequests.h"

#include "dimse/transport/RequestBuffers.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace Dicom {

void StarvedRequests::add(int socket, const std::string& address)
{
    m_starved.emplace_back(socket, address);
    // The newcomer is already in the list: the third starved request of an address passes 3.
    const auto ofAddress = std::count_if(m_starved.begin(), m_starved.end(),
                                         [&address](const auto& each) { return each.second == address; });
    if (const std::optional<AdmissionRoom::GaveWay> gone
        = RequestBuffers::process().makeRoom(address, std::size_t(ofAddress)))
        m_log.gaveWay(*gone, address);
}

std::vector<int> StarvedRequests::due()
{
    const RequestBuffers& buffers = RequestBuffers::process();
    const std::uint64_t givenBack = buffers.givenBack();
    if (m_starved.empty() || givenBack == m_givenBackSeen || !buffers.roomLeft())
        return {};
    // Noted only when sockets are handed out, so a change met while no room was left still counts
    // next time.
    m_givenBackSeen = givenBack;
    std::vector<int> sockets;
    for (const auto& each : std::exchange(m_starved, {}))
        sockets.push_back(each.first);
    return sockets;
}

}
