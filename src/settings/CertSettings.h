#pragma once

#include "settings/BaseSettings.h"
#include "settings/SettingsSingltoneTemlate.h"

// Where the TLS material lives: the certificates folder, trusted certificates, key and certificate files.
class CertSettings : public BaseSettings, public SettingsSingltoneTemlate<CertSettings> {
    Q_OBJECT
public:
    static inline const QString certsPathKey = QStringLiteral("CERT/tls/certs-path");
    static inline const QString trustedCertsPathKey = QStringLiteral("CERT/tls/trusted-certs-path");
    static inline const QString scuPrivateKeyKey = QStringLiteral("CERT/tls/scu_private_key");
    static inline const QString scuPublicCertKey = QStringLiteral("CERT/tls/scu_public_cert");
    static inline const QString scpPrivateKeyKey = QStringLiteral("CERT/tls/scp_private_key");
    static inline const QString scpPublicCertKey = QStringLiteral("CERT/tls/scp_public_cert");

private:
    friend class SettingsSingltoneTemlate<CertSettings>;
    CertSettings();
};
