#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

#include <QString>

// What an association tells about its peer, as our checks and log lines read it.
namespace AssociationInfo {

QString callingAeTitle(T_ASC_Association* association);
QString calledAeTitle(T_ASC_Association* association);
// The peer's address as the transport layer reports it; without reverse look-ups (see
// Dicom::Server) the dotted IPv4 address.
QString peerAddress(T_ASC_Association* association);

}
