#include "settings/SettingsBackupValidation.h"

#include "settings/ArchivingAndStorageSettings.h"
#include "settings/CertSettings.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/Hl7HostsBackup.h"
#include "settings/LogingSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/SettingsBackup.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingKinds.h"
#include "settings/SettingValueChecks.h"
#include "settings/SmtpSettings.h"

#include <QHash>

#include <functional>
#include <limits>

// The checks of a backup's members. A key the server does not know passes unchecked (and is not
// restored); a known one must have the JSON type of its kind and lie within the bounds its
// setters and readers assume.

namespace {

using Rule = std::function<bool(const QJsonValue&)>;

const QString osKey = QStringLiteral("os");
const QString otherOsReason = QStringLiteral("Configuration file for servers on other operating systems");
const QString certPrefix = QStringLiteral("CERT/");
const QString portSuffix = QStringLiteral("/port");
constexpr int highestPort = 65535;
constexpr int unbounded = std::numeric_limits<int>::max();

Rule text(bool (*check)(const QString&))
{
    return [check](const QJsonValue& value) { return value.isString() && check(value.toString()); };
}

bool notEmptyTrimmed(const QString& text)
{
    return !text.trimmed().isEmpty();
}

bool notEmpty(const QString& text)
{
    return !text.isEmpty();
}

// A fraction or a number beyond 32 bits reads as 0.
Rule number(int lowest, int highest = unbounded)
{
    return [lowest, highest](const QJsonValue& value) {
        return value.isDouble() && value.toInt() >= lowest && value.toInt() <= highest;
    };
}

bool anyNumber(const QJsonValue& value)
{
    return value.isDouble();
}

bool isKnownOs(const QJsonValue& value)
{
    const QString os = value.toString().trimmed();
    return os == QLatin1String("windows") || os == QLatin1String("linux");
}

const QHash<QString, Rule>& rulesByKey()
{
    using Storage = ArchivingAndStorageSettings;
    using Regional = RegionalPacsSettings;
    using Http = HttpServiceSettings;
    static const QHash<QString, Rule> rules{
        {ServicesSettings::aeTitleKey, text(isValidAeTitleText)},
        {ServicesSettings::temporaryFolderKey, text(isValidFolderText)},
        {LogingSettings::dirPathKey, text(isValidFolderText)},
        {SmtpSettings::smtpHostKey, text(isValidHostText)},
        {SmtpSettings::smtpUserKey, text(notEmptyTrimmed)},
        {SmtpSettings::smtpPasswordKey, text(notEmpty)},
        {SmtpSettings::notifyTargetEmailKey, text(isValidEmailAddress)},
        {SmtpSettings::smtpConTypeKey, number(0, 3)},
        {ExchangeSettings::hostKey, text(notEmptyTrimmed)},
        {ExchangeSettings::urlKey, text(notEmptyTrimmed)},
        {ExchangeSettings::userKey, text(notEmptyTrimmed)},
        {ExchangeSettings::channelKey, number(0)},
        {Regional::aeTitleKey, text(notEmptyTrimmed)},
        {Regional::addressKey, text(notEmptyTrimmed)},
        {Regional::dcmConnectionTimeoutKey, number(0)},
        {Regional::tcpConnectionTimeoutKey, number(0)},
        {Regional::storageCommitmentIntervalKey, number(0)},
        {Regional::associationTimeoutKey, number(0)},
        {Regional::uploadTimeoutKey, number(1)},
        {Storage::compressionLevelKey, number(0, 9)},
        {Storage::compressAfterKey, number(0)},
        {Storage::autoremoveStoreDaysKey, number(0)},
        {Storage::compressionTaskCountKey, number(0)},
        {Storage::autoremoveTaskCountKey, number(0)},
        {Storage::regionalPacsTaskCountKey, number(0)},
        {Storage::workerThreadCountKey, number(0)},
        {Storage::workerDelayKey, number(0)},
        {Storage::autoremoveByStorageTaskCountKey, number(0)},
        {ServicesSettings::freeDiskSpaceLimitKey, number(0)},
        {Storage::autoremoveThresholdKey, number(-1)},
        {Storage::notifyFreeSpaceLimitKey, number(-1)},
        {Storage::diskFreeSpaceCheckFrequencyKey, number(10)},
        {Storage::garbageCollectorStartFrequencyKey, number(1)},
        {Http::webLifetimeKey, number(1)},
        {Http::importSessionTimeoutKey, number(1)},
        {Http::maxHttpPayloadSizeKey, number(1)},
        {Http::idleTimeoutKey, number(1)},
        {Http::requestTimeoutKey, number(1)},
        {Http::maxConnectionsKey, number(1)},
        {Http::httpPortKey, number(1, highestPort)},
        {SmtpSettings::smtpPortKey, number(1, highestPort)},
        {LogingSettings::logLevelKey, text(isValidLogLevelText)},
        {LogingSettings::maxFileSizeKey, anyNumber},
        {LogingSettings::maxFileCountKey, anyNumber},
        {EventsSettings::eventLifetimeKey, anyNumber},
        {EventsSettings::checkIntervalKey, anyNumber},
        {EventsSettings::attemptsProcessEventKey, anyNumber},
    };
    return rules;
}

// A current setting without a rule of its own keeps the JSON type of its value.
bool hasTypeOf(const QJsonValue& value, const QVariant& current)
{
    switch (current.type()) {
    case QVariant::Bool:
        return value.isBool();
    case QVariant::Int:
    case QVariant::UInt:
    case QVariant::LongLong:
    case QVariant::ULongLong:
    case QVariant::Double:
        return value.isDouble();
    case QVariant::String:
        return value.isString();
    default:
        return true;
    }
}

// The certificates folder the backup's file paths must lie in: its own when it names one.
QString certsFolderOf(const QJsonObject& backup)
{
    const QString named = backup.value(CertSettings::certsPathKey).toString();
    return named.trimmed().isEmpty() ? CertSettings::instance()->certsPath() : named;
}

bool isValidMember(const QString& key, const QJsonValue& value, const QVariant& current, const QString& certsFolder)
{
    if (key.startsWith(certPrefix))
        return value.isString() && isValidCertificateSetting(key, value.toString(), certsFolder);
    const auto rule = rulesByKey().constFind(key);
    if (rule != rulesByKey().cend())
        return (*rule)(value);
    if (key.endsWith(portSuffix))
        return number(1, highestPort)(value);
    if (isBooleanSettingKey(key))
        return value.isBool();
    return hasTypeOf(value, current);
}

}  // namespace

QString settingsBackupError(const QJsonObject& backup)
{
    const QJsonValue os = backup.value(osKey);
    if (os.isUndefined())
        return QStringLiteral("no info about operating system");
    if (!os.isString())
        return osKey;
    if (!isKnownOs(os))
        return otherOsReason;
    const QHash<QString, QVariant> current = collectAllSettings();
    const QString certsFolder = certsFolderOf(backup);
    for (auto it = backup.constBegin(); it != backup.constEnd(); ++it) {
        if (it.key() == osKey || isCredentialSettingKey(it.key()))
            continue;
        const auto known = current.constFind(it.key());
        if (known != current.cend() && !isValidMember(it.key(), it.value(), *known, certsFolder))
            return it.key();
    }
    return Hl7HostsBackup(backup).error();
}
