#pragma once

#include "dimse/NoDelayTransportLayer.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

#include <QString>
#include <QStringList>

// Puts a TLS layer on a DCMTK network: our key and certificate (which must match), the trusted
// certificates the peer's certificate must verify against (a peer certificate is required), and
// the AES TLS secure transport connection profile. False leaves the network plain; the reasons
// go to the log as warnings. The hook is called for every connection the layer makes.
bool createTlsTransportLayer(T_ASC_Network* network, const QString& privateKeyPath, const QString& certificatePath,
                             const QStringList& trustedCertificateFiles, Dicom::ConnectionHook hook = {});
