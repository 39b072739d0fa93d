#include "dimse/DicomNetwork.h"

#include "dimse/NoDelayTransportLayer.h"

#include <memory>
#include <utility>

namespace Dicom {

DicomNetwork::~DicomNetwork()
{
    drop();
}

DicomNetwork::DicomNetwork(DicomNetwork&& other) noexcept : m_network(std::exchange(other.m_network, nullptr)) {}

DicomNetwork& DicomNetwork::operator=(DicomNetwork&& other) noexcept
{
    if (this != &other) {
        drop();
        m_network = std::exchange(other.m_network, nullptr);
    }
    return *this;
}

OFCondition DicomNetwork::initialize(T_ASC_NetworkRole role, int port, int timeoutSeconds)
{
    drop();
    const OFCondition condition = ASC_initializeNetwork(role, port, timeoutSeconds, &m_network);
    if (condition.bad())
        return condition;
    // Replaces DCMTK's own plain layer; a TLS layer put on later keeps the same socket option.
    auto layer = std::make_unique<NoDelayTransportLayer>();
    const OFCondition layerSet = ASC_setTransportLayer(m_network, layer.get(), 1);
    if (layerSet.good())
        layer.release();  // the network owns it now and frees it when it is dropped
    return layerSet;
}

OFCondition DicomNetwork::drop()
{
    if (m_network == nullptr)
        return EC_Normal;
    T_ASC_Network* network = std::exchange(m_network, nullptr);
    return ASC_dropNetwork(&network);
}

}
