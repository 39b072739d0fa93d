#include "dimse/DicomNetwork.h"

#include "dimse/SocketHandOver.h"

#include "dcmtk/dcmnet/dul.h"

#include <sys/socket.h>

#include <limits>
#include <memory>
#include <utility>

namespace Dicom {

DicomNetwork::~DicomNetwork()
{
    drop();
}

DicomNetwork::DicomNetwork(DicomNetwork&& other) noexcept : m_network(std::exchange(other.m_network, nullptr))
{
}

DicomNetwork& DicomNetwork::operator=(DicomNetwork&& other) noexcept
{
    if (this != &other) {
        drop();
        m_network = std::exchange(other.m_network, nullptr);
    }
    return *this;
}

namespace {

// DCMTK listens with a backlog of 50: behind that many connections that were not accepted yet,
// new ones are refused. Linux caps a larger backlog at the system's limit (net.core.somaxconn), so
// asking for the most gets what the system allows.
OFCondition raiseListenBacklog(T_ASC_Network* network)
{
    if (::listen(DicomNetwork::listeningSocket(network), std::numeric_limits<int>::max()) != 0)
        return makeDcmnetCondition(DULC_TCPINITERROR, OF_error, "cannot raise the listen backlog");
    return EC_Normal;
}

}

OFCondition DicomNetwork::initialize(T_ASC_NetworkRole role, int port, int timeoutSeconds, ConnectionHook hook)
{
    drop();
    OFCondition condition = EC_Normal;
    if (role == NET_REQUESTOR) {
        condition = ASC_initializeNetwork(role, port, timeoutSeconds, &m_network);
    } else {
        const auto handOversHeldOff = SocketHandOver::holdOff();
        condition = ASC_initializeNetwork(role, port, timeoutSeconds, &m_network);
    }
    if (condition.bad())
        return condition;
    if (role != NET_REQUESTOR) {
        const OFCondition raised = raiseListenBacklog(m_network);
        if (raised.bad())
            return raised;
    }
    // Replaces DCMTK's own plain layer; a TLS layer put on later does the same with its connections.
    auto layer = std::make_unique<NoDelayTransportLayer>(std::move(hook), role != NET_REQUESTOR);
    const OFCondition layerSet = ASC_setTransportLayer(m_network, layer.get(), 1);
    if (layerSet.good())
        layer.release();  // the network owns it now and frees it when it is dropped
    return layerSet;
}

DcmNativeSocketType DicomNetwork::listeningSocket(T_ASC_Network* network)
{
    return DUL_networkSocket(network->network);
}

OFCondition DicomNetwork::drop()
{
    if (m_network == nullptr)
        return EC_Normal;
    T_ASC_Network* network = std::exchange(m_network, nullptr);
    return ASC_dropNetwork(&network);
}

}
