#include "settings/ServicesSettings.h"

ServicesSettings::ServicesSettings()
    : BaseSettings({storeServiceUnsecureEnabledKey,
                    storeServiceUnsecurePortKey,
                    aeTitleKey,
                    acceptUnknownKey,
                    cutAccessionAndStudyIdToStandardKey,
                    mwlServiceUnsecureEnabledKey,
                    mwlServiceUnsecurePortKey,
                    upsServiceUnsecureEnabledKey,
                    upsServiceUnsecurePortKey,
                    storeServiceSecureEnabledKey,
                    storeServiceSecurePortKey,
                    mwlServiceSecureEnabledKey,
                    mwlServiceSecurePortKey,
                    upsServiceSecureEnabledKey,
                    upsServiceSecurePortKey,
                    wadoStudyWebServiceEnabledKey,
                    wadoStudyWebServicePortKey,
                    temporaryFolderKey,
                    freeDiskSpaceLimitKey})
{
    setObjectName(QStringLiteral("ServicesSettings"));
}
