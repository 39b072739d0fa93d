#include "settings/SettingKinds.h"

#include "settings/ArchivingAndStorageSettings.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/LogingSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SmtpSettings.h"

#include <QSet>

namespace {

using Keys = QSet<QString>;

const QString settingKindsCertPrefix = QStringLiteral("CERT/");
const QString settingKindsPortSuffix = QStringLiteral("/port");

const Keys& stringKeys()
{
    static const Keys keys{ServicesSettings::temporaryFolderKey,
                           LogingSettings::dirPathKey,
                           ServicesSettings::aeTitleKey,
                           SmtpSettings::smtpHostKey,
                           SmtpSettings::smtpUserKey,
                           SmtpSettings::smtpPasswordKey,
                           SmtpSettings::notifyTargetEmailKey,
                           ExchangeSettings::hostKey,
                           ExchangeSettings::nameKey,
                           ExchangeSettings::urlKey,
                           ExchangeSettings::userKey,
                           HttpServiceSettings::webLoginKey,
                           HttpServiceSettings::webPasswordKey,
                           HttpServiceSettings::webMasterCookieKey,
                           HttpServiceSettings::webAcceptAddressKey,
                           LogingSettings::logLevelKey,
                           RegionalPacsSettings::aeTitleKey,
                           RegionalPacsSettings::addressKey,
                           RegionalPacsSettings::preferredTsKey,
                           RegionalPacsSettings::certKey};
    return keys;
}

const Keys& integerKeys()
{
    using Storage = ArchivingAndStorageSettings;
    static const Keys keys{HttpServiceSettings::httpPortKey,
                           SmtpSettings::smtpPortKey,
                           ServicesSettings::freeDiskSpaceLimitKey,
                           RegionalPacsSettings::dcmConnectionTimeoutKey,
                           RegionalPacsSettings::tcpConnectionTimeoutKey,
                           RegionalPacsSettings::storageCommitmentIntervalKey,
                           RegionalPacsSettings::uploadTimeoutKey,
                           RegionalPacsSettings::associationTimeoutKey,
                           Storage::compressionLevelKey,
                           Storage::compressAfterKey,
                           Storage::autoremoveStoreDaysKey,
                           Storage::compressionTaskCountKey,
                           Storage::autoremoveTaskCountKey,
                           Storage::regionalPacsTaskCountKey,
                           Storage::workerThreadCountKey,
                           Storage::workerDelayKey,
                           Storage::autoremoveByStorageTaskCountKey,
                           Storage::autoremoveThresholdKey,
                           Storage::notifyFreeSpaceLimitKey,
                           Storage::diskFreeSpaceCheckFrequencyKey,
                           Storage::garbageCollectorStartFrequencyKey,
                           HttpServiceSettings::webLifetimeKey,
                           HttpServiceSettings::importSessionTimeoutKey,
                           HttpServiceSettings::maxHttpPayloadSizeKey,
                           LogingSettings::maxFileSizeKey,
                           LogingSettings::maxFileCountKey,
                           EventsSettings::eventLifetimeKey,
                           EventsSettings::checkIntervalKey,
                           EventsSettings::attemptsProcessEventKey,
                           SmtpSettings::smtpConTypeKey,
                           ExchangeSettings::channelKey};
    return keys;
}

const Keys& booleanKeys()
{
    using Storage = ArchivingAndStorageSettings;
    using Services = ServicesSettings;
    static const Keys keys{Storage::autoremoveByStorageEnabledKey,
                           Storage::autoremoveByStorageConfirmedKey,
                           Storage::removeNotUploadedEnabledKey,
                           Services::acceptUnknownKey,
                           Services::cutAccessionAndStudyIdToStandardKey,
                           Services::storeServiceUnsecureEnabledKey,
                           Services::mwlServiceUnsecureEnabledKey,
                           Services::upsServiceUnsecureEnabledKey,
                           Services::storeServiceSecureEnabledKey,
                           Services::mwlServiceSecureEnabledKey,
                           Services::upsServiceSecureEnabledKey,
                           Services::wadoStudyWebServiceEnabledKey,
                           ExchangeSettings::enabledKey,
                           RegionalPacsSettings::enabledKey,
                           RegionalPacsSettings::extendedSearchEnabledKey,
                           RegionalPacsSettings::storageCommitmentEnabledKey,
                           RegionalPacsSettings::useTlsKey,
                           Storage::overwriteImageKey};
    return keys;
}

}  // namespace

bool isStringSettingKey(const QString& key)
{
    return key.startsWith(settingKindsCertPrefix) || stringKeys().contains(key);
}

bool isIntegerSettingKey(const QString& key)
{
    return key.endsWith(settingKindsPortSuffix) || integerKeys().contains(key);
}

bool isBooleanSettingKey(const QString& key)
{
    return booleanKeys().contains(key);
}

bool isCredentialSettingKey(const QString& key)
{
    static const Keys keys{HttpServiceSettings::webLoginKey, HttpServiceSettings::webPasswordKey,
                           HttpServiceSettings::webMasterCookieKey, SmtpSettings::smtpPasswordKey,
                           ExchangeSettings::passwordKey};
    return keys.contains(key);
}
