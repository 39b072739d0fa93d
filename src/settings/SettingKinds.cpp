/*
 * Sorts settings keys into text, integer and boolean kinds and picks out the credentials, by exact
 * lookup in fixed sets plus one prefix and one suffix pattern. The backup export turns values into
 * JSON by these answers, the restore formats numbers by them, and the validation checks types and
 * skips credentials by them, so a change here shifts all three. A key may match more than one
 * kind, and then the order in which the caller asks decides.
 */
#include "settings/SettingKinds.h"

#include "settings/ArchivingAndStorageSettings.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/LoggingSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SmtpSettings.h"

#include <QSet>

namespace {

using Keys = QSet<QString>;

// Makes each key below CERT/ a text without an entry in the table. The comparison is
// case-sensitive, so cert/x does not match.
const QString settingKindsCertPrefix = QStringLiteral("CERT/");
// Makes each key with this ending an integer without an entry in the table: hl7/host/a/port counts
// as one.
const QString settingKindsPortSuffix = QStringLiteral("/port");

const Keys& stringKeys()
{
    // Built on the first call and not during static initialization, when key constants defined in
    // other source files might not be constructed yet. C++ runs this initialization once even if
    // several threads arrive together, and the const set can then be read without a lock.
    static const Keys keys{ServicesSettings::temporaryFolderKey,
                           LoggingSettings::dirPathKey,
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
                           LoggingSettings::logLevelKey,
                           RegionalArchiveSettings::aeTitleKey,
                           RegionalArchiveSettings::addressKey,
                           RegionalArchiveSettings::preferredTsKey,
                           RegionalArchiveSettings::certKey};
    return keys;
}

const Keys& integerKeys()
{
    using Storage = ArchivingAndStorageSettings;
    // An entry has two effects: the export writes a cached text "30" as the number 30, and the
    // restore stores a JSON number as a 32-bit integer. A key added here also needs a rule in
    // rulesByKey() unless it ends in /port; without one, a setting cached as text would be checked
    // as a JSON string, and the number the export wrote would be refused.
    static const Keys keys{HttpServiceSettings::httpPortKey,
                           SmtpSettings::smtpPortKey,
                           ServicesSettings::freeDiskSpaceLimitKey,
                           RegionalArchiveSettings::dcmConnectionTimeoutKey,
                           RegionalArchiveSettings::tcpConnectionTimeoutKey,
                           RegionalArchiveSettings::storageCommitmentIntervalKey,
                           RegionalArchiveSettings::uploadTimeoutKey,
                           RegionalArchiveSettings::associationTimeoutKey,
                           Storage::compressionLevelKey,
                           Storage::compressAfterKey,
                           Storage::autoremoveStoreDaysKey,
                           Storage::compressionTaskCountKey,
                           Storage::autoremoveTaskCountKey,
                           Storage::regionalArchiveTaskCountKey,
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
                           HttpServiceSettings::idleTimeoutKey,
                           HttpServiceSettings::requestTimeoutKey,
                           HttpServiceSettings::maxConnectionsKey,
                           HttpServiceSettings::maxConnectionsPerAddressKey,
                           HttpServiceSettings::maxDocumentBodySizeKey,
                           LoggingSettings::maxFileSizeKey,
                           LoggingSettings::maxFileCountKey,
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
    // Booleans have no naming pattern, so a new switch must be listed. Left out, one cached as the
    // text "true" would be exported as a JSON string instead of the JSON value true.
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
                           RegionalArchiveSettings::enabledKey,
                           RegionalArchiveSettings::extendedSearchEnabledKey,
                           RegionalArchiveSettings::storageCommitmentEnabledKey,
                           RegionalArchiveSettings::useTlsKey,
                           Storage::overwriteImageKey};
    return keys;
}

}  // namespace

// A key such as CERT/a/port satisfies this function and isIntegerSettingKey() alike.
// settingValueToJson() asks this one first, so the value stays text.
bool isStringSettingKey(const QString& key)
{
    return key.startsWith(settingKindsCertPrefix) || stringKeys().contains(key);
}

// The ending alone is enough, whatever stands before it, so a new boolean setting must not get a
// key ending in /port: it would be taken for an integer before its own kind is asked.
bool isIntegerSettingKey(const QString& key)
{
    return key.endsWith(settingKindsPortSuffix) || integerKeys().contains(key);
}

bool isBooleanSettingKey(const QString& key)
{
    return booleanKeys().contains(key);
}

// Export, restore and validation all ask this, so a credential typed into a backup by hand is
// neither checked nor stored. It is independent of the kind: the web login is also in
// stringKeys().
bool isCredentialSettingKey(const QString& key)
{
    static const Keys keys{HttpServiceSettings::webLoginKey, HttpServiceSettings::webPasswordKey,
                           HttpServiceSettings::webMasterCookieKey, SmtpSettings::smtpPasswordKey,
                           ExchangeSettings::passwordKey};
    return keys.contains(key);
}
