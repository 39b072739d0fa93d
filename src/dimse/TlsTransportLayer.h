#pragma once

#include "dimse/NoDelayTransportLayer.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

#include <QString>
#include <QStringList>

// Puts a TLS layer on a DCMTK network: our key and certificate (which must match), the trusted
// certificates the peer's certificate must verify against (a peer certificate is required), and
// the AES TLS secure transport connection profile. Returns the layer's TLS context, which lives
// as long as the network; nothing leaves the network plain, the reasons in the log as warnings.
// The hook is called for every connection the layer makes. An acceptor's connection whose
// handshake is done already is made of the session offered with its socket (TlsSession::offer).
typedef struct ssl_ctx_st SSL_CTX;
SSL_CTX* createTlsTransportLayer(T_ASC_Network* network, const QString& privateKeyPath, const QString& certificatePath,
                                 const QStringList& trustedCertificateFiles, Dicom::ConnectionHook hook = {});
