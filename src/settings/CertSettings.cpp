#include "settings/CertSettings.h"

CertSettings::CertSettings()
    : BaseSettings({certsPathKey,
                    trustedCertsPathKey,
                    scuPrivateKeyKey,
                    scuPublicCertKey,
                    scpPrivateKeyKey,
                    scpPublicCertKey})
{
    setObjectName(QStringLiteral("CertSettings"));
}
