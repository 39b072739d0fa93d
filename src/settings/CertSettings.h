#pragma once

#include "core/SettingsSingletonTemplate.h"
#include "settings/BaseSettings.h"

// Where the TLS material lives: the certificates folder, the folder of trusted peer certificates,
// and the key and certificate files of the DICOM services (server side) and of outgoing
// associations (client side). A file key without a value of its own lies in the current
// certificates folder.
//
// Certificate files are only ever written or deleted inside the certificates folder: the setters
// refuse paths outside it, and writers check with isInsideCertsFolder() before they touch a file.
class CertSettings : public BaseSettings, public SettingsSingletonTemplate<CertSettings> {
    Q_OBJECT
public:
    static inline const QString certsPathKey = QStringLiteral("CERT/tls/certs-path");
    static inline const QString trustedCertsPathKey = QStringLiteral("CERT/tls/trusted-certs-path");
    static inline const QString scuPrivateKeyKey = QStringLiteral("CERT/tls/scu_private_key");
    static inline const QString scuPublicCertKey = QStringLiteral("CERT/tls/scu_public_cert");
    static inline const QString scpPrivateKeyKey = QStringLiteral("CERT/tls/scp_private_key");
    static inline const QString scpPublicCertKey = QStringLiteral("CERT/tls/scp_public_cert");

    // By default the folder "certs" beside the program's folder.
    QString certsPath() const;
    // By default "trusted" in the certificates folder; created when missing (empty when it can't be).
    QString trustedCertsPath() const;
    QString scuPrivateKeyPath() const { return fileInCertsFolder(scuPrivateKeyKey, "client_private.key"); }
    QString scuPublicCertPath() const { return fileInCertsFolder(scuPublicCertKey, "client_public.crt"); }
    QString scpPrivateKeyPath() const { return fileInCertsFolder(scpPrivateKeyKey, "server_private.key"); }
    QString scpPublicCertPath() const { return fileInCertsFolder(scpPublicCertKey, "server_public.crt"); }
    // The regular files "*.cer" and "*.crt" (any letter case) of the trusted folder.
    QStringList trustedCertificateFiles() const;

    // Whether a path lies in the certificates folder (links resolved).
    bool isInsideCertsFolder(const QString& path) const;
    // Deletes a certificate or key file; refuses (false, logged) a path outside the certificates folder.
    bool removeCertificateFile(const QString& path) const;

    // An empty path goes back to the default. A folder that fails the folder validation is refused.
    bool setCertsPath(const QString& path);
    // Refused outside the certificates folder; an empty path goes back to the default.
    bool setTrustedCertsPath(const QString& path) { return setInsideCertsFolder(trustedCertsPathKey, path); }
    bool setScuPrivateKey(const QString& path) { return setInsideCertsFolder(scuPrivateKeyKey, path); }
    bool setScuPublicCert(const QString& path) { return setInsideCertsFolder(scuPublicCertKey, path); }
    bool setScpPrivateKey(const QString& path) { return setInsideCertsFolder(scpPrivateKeyKey, path); }
    bool setScpPublicCert(const QString& path) { return setInsideCertsFolder(scpPublicCertKey, path); }

private:
    friend class SettingsSingletonTemplate<CertSettings>;
    CertSettings();

    QString fileInCertsFolder(const QString& key, const char* fileName) const;
    bool setInsideCertsFolder(const QString& key, const QString& path);
};
