/*
 * Hands the regional archive's keys to the base settings group; a key added to the header must be
 * added to this list too if the group is to include it.
 */
#include "settings/RegionalPacsSettings.h"

RegionalPacsSettings::RegionalPacsSettings()
    : BaseSettings({enabledKey,
                    extendedSearchEnabledKey,
                    preferredTsKey,
                    storageCommitmentEnabledKey,
                    storageCommitmentIntervalKey,
                    dcmConnectionTimeoutKey,
                    tcpConnectionTimeoutKey,
                    uploadTimeoutKey,
                    associationTimeoutKey,
                    certKey,
                    aeTitleKey,
                    addressKey,
                    portKey,
                    useTlsKey})
{
    setObjectName(QStringLiteral("RegionalPacsSettings"));
}
